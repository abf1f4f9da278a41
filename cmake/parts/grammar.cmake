# The parser's state tables (grammar tables 4 to 6) are derived from the
# module's productions at build time: kav_grammar_gen links the module's
# grammar_tables.cpp and writes grammar_states.cpp, which joins the module.
add_executable(kav_grammar_gen ${CMAKE_SOURCE_DIR}/tools/grammar/generate_states.cpp
                               ${CMAKE_SOURCE_DIR}/module/frame/grammar_tables.cpp)
target_include_directories(kav_grammar_gen PRIVATE ${CMAKE_SOURCE_DIR}/module
                                                   ${CMAKE_SOURCE_DIR}/include)
target_compile_options(kav_grammar_gen PRIVATE ${KAV_WARNINGS})

set(KAV_GRAMMAR_STATES ${CMAKE_BINARY_DIR}/generated/grammar_states.cpp)
add_custom_command(
  OUTPUT ${KAV_GRAMMAR_STATES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND kav_grammar_gen ${KAV_GRAMMAR_STATES}
  DEPENDS kav_grammar_gen
  COMMENT "Deriving the parser's state tables from the grammar"
  VERBATIM)
target_sources(kavmodule_objs PRIVATE ${KAV_GRAMMAR_STATES})
