// Slot numbers of the role options of the statements (the variables a data
// set's reader needs). Append new entries; never renumber.
#pragma once

enum {
    // PARAM (CONFIG=)
    ROLE_PARAM_ID = 51,
    ROLE_PARAM_VAL = 52,
    // ITEM (ITEMS=)
    ROLE_ITEM_ID = 53,
    ROLE_ITEM_ISORIG = 54,
    ROLE_ITEM_UVOLUME = 55,
    // LOC (LOCATIONS=)
    ROLE_LOC_ID = 56,
    // ATTRIBUTE (ATTRIBUTES=)
    ROLE_ATTRIBUTE_ATTR = 58,
    ROLE_ATTRIBUTE_VALUE = 59,
    ROLE_ATTRIBUTE_ITEM = 60,
    // ITEMGROUP (ITEMGROUPS=)
    ROLE_ITEMGROUP_GROUP = 72,
    ROLE_ITEMGROUP_ITEM = 73,
    // CANDPROD (CANDPRODS=)
    ROLE_CANDPROD_GROUP = 74,
    ROLE_CANDPROD_ITEM = 75,
    // SUPPORT (SPTLEVELS=)
    ROLE_SUPPORT_NAME = 76,
    // LOCGROUP (LOCGROUPS=)
    ROLE_LOCGROUP_GROUP = 77,
    ROLE_LOCGROUP_LOC = 78,
    // VEHCAT (VEHCATEGORY=)
    ROLE_VEHCAT_CATSK = 103,
    ROLE_VEHCAT_VGFLAG = 104,
    ROLE_VEHCAT_WEEKS = 112,
    ROLE_VEHCAT_LOCGP = 113,
    // SPTMAP (SUPPORTMAP=)
    ROLE_SPTMAP_CATSK = 109,
    ROLE_SPTMAP_MAPNUM = 110,
    ROLE_SPTMAP_SUPPORT = 111,
};

// The mode argument of dsBind for numeric variables: 1 for the catalogue
// readers named by the host's convention, 8 for every other reader.
enum { BIND_MODE_CATALOG = 1, BIND_MODE_DEFAULT = 8 };
