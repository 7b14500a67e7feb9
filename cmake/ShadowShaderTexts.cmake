# The soft-shadow blur's shader is part of the player rather than of the
# built-in resources file (whose table of objects is fixed): its text,
# resources/builtin/shaders/engine-shadow-soften.shader, is embedded at
# build time as a string constant that orrery_shader compiles on first use.
set(ORRERY_SHADOW_SHADER_OUTPUT ${PROJECT_BINARY_DIR}/generated/shader/shadows)
file(MAKE_DIRECTORY ${ORRERY_SHADOW_SHADER_OUTPUT})
set(shadow_soften_source ${PROJECT_SOURCE_DIR}/resources/builtin/shaders/engine-shadow-soften.shader)
add_custom_command(
  OUTPUT ${ORRERY_SHADOW_SHADER_OUTPUT}/ShadowSoftenShaderText.h
  COMMAND ${CMAKE_COMMAND} -DINPUT=${shadow_soften_source} -DOUTPUT=${ORRERY_SHADOW_SHADER_OUTPUT}/ShadowSoftenShaderText.h
          -DNAME=kShadowSoftenShaderText -P ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
  DEPENDS ${shadow_soften_source} ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
  COMMENT "Embedding the soft-shadow blur shader"
  VERBATIM)
target_sources(orrery_shader PRIVATE ${ORRERY_SHADOW_SHADER_OUTPUT}/ShadowSoftenShaderText.h)
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/shader/assets/ShadowShaderServices.cpp PROPERTIES
                            OBJECT_DEPENDS ${ORRERY_SHADOW_SHADER_OUTPUT}/ShadowSoftenShaderText.h)
target_include_directories(orrery_shader PRIVATE ${ORRERY_SHADOW_SHADER_OUTPUT})
