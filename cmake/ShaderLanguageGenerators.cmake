# The shader-definition parser and scanner are generated at build time:
# GNU Bison makes the LALR(1) parser of ShaderGrammar.y, re2c the scanner
# automaton of ShaderScanner.re. Both outputs stay in the build tree and are
# compiled into orrery_shader.
find_package(BISON 3.2 REQUIRED)
find_program(RE2C_EXECUTABLE re2c REQUIRED)

set(ORRERY_SHADER_LANGUAGE_SOURCE ${PROJECT_SOURCE_DIR}/src/shader/language)
set(ORRERY_SHADER_LANGUAGE_OUTPUT ${PROJECT_BINARY_DIR}/generated/shader/language)
file(MAKE_DIRECTORY ${ORRERY_SHADER_LANGUAGE_OUTPUT})

# Conflicts are errors: the grammar must stay LALR(1) without any.
bison_target(ShaderGrammar ${ORRERY_SHADER_LANGUAGE_SOURCE}/ShaderGrammar.y
             ${ORRERY_SHADER_LANGUAGE_OUTPUT}/ShaderGrammar.cpp
             DEFINES_FILE ${ORRERY_SHADER_LANGUAGE_OUTPUT}/ShaderGrammar.h
             COMPILE_FLAGS "-Wall -Werror -Wno-error=other")

add_custom_command(
  OUTPUT ${ORRERY_SHADER_LANGUAGE_OUTPUT}/ShaderScanner.cpp
  COMMAND ${RE2C_EXECUTABLE} -c -W --no-generation-date --no-version
          -o ${ORRERY_SHADER_LANGUAGE_OUTPUT}/ShaderScanner.cpp ${ORRERY_SHADER_LANGUAGE_SOURCE}/ShaderScanner.re
  DEPENDS ${ORRERY_SHADER_LANGUAGE_SOURCE}/ShaderScanner.re
  COMMENT "Generating the shader-definition scanner with re2c"
  VERBATIM)
set_source_files_properties(${ORRERY_SHADER_LANGUAGE_OUTPUT}/ShaderScanner.cpp PROPERTIES
                            OBJECT_DEPENDS ${ORRERY_SHADER_LANGUAGE_OUTPUT}/ShaderGrammar.h)

target_sources(orrery_shader PRIVATE ${BISON_ShaderGrammar_OUTPUTS}
                                     ${ORRERY_SHADER_LANGUAGE_OUTPUT}/ShaderScanner.cpp)
# The generated token numbers (ShaderGrammar.h) are read by the scanner and
# by tests of the scanner.
target_include_directories(orrery_shader PUBLIC ${ORRERY_SHADER_LANGUAGE_OUTPUT})
