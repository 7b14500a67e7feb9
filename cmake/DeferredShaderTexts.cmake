# The deferred-lighting path's light shader is part of the player rather
# than of the built-in resources file (whose table of objects is fixed): its
# text, resources/builtin/shaders/engine-deferred-light.shader with its
# shared program pieces included, is embedded at build time as a string
# constant that orrery_shader compiles on first use.
set(ORRERY_DEFERRED_SHADER_OUTPUT ${PROJECT_BINARY_DIR}/generated/shader/deferred)
file(MAKE_DIRECTORY ${ORRERY_DEFERRED_SHADER_OUTPUT})
set(deferred_shader_folder ${PROJECT_SOURCE_DIR}/resources/builtin/shaders)
add_custom_command(
  OUTPUT ${ORRERY_DEFERRED_SHADER_OUTPUT}/DeferredLightShaderText.h
  COMMAND ${CMAKE_COMMAND} -DINPUT=${deferred_shader_folder}/engine-deferred-light.shader
          -DOUTPUT=${ORRERY_DEFERRED_SHADER_OUTPUT}/DeferredLightShaderText.h
          -DNAME=kDeferredLightShaderText -P ${PROJECT_SOURCE_DIR}/cmake/EmbedShaderText.cmake
  DEPENDS ${deferred_shader_folder}/engine-deferred-light.shader
          ${deferred_shader_folder}/parts/deferred-light.glsl
          ${deferred_shader_folder}/parts/shadow-receive.glsl
          ${deferred_shader_folder}/parts/light-cookie.glsl
          ${PROJECT_SOURCE_DIR}/cmake/EmbedShaderText.cmake
  COMMENT "Embedding the deferred light shader"
  VERBATIM)
# The sun's shadow collector, from the same program pieces.
add_custom_command(
  OUTPUT ${ORRERY_DEFERRED_SHADER_OUTPUT}/DeferredSunShadowShaderText.h
  COMMAND ${CMAKE_COMMAND} -DINPUT=${deferred_shader_folder}/engine-deferred-shadow-collect.shader
          -DOUTPUT=${ORRERY_DEFERRED_SHADER_OUTPUT}/DeferredSunShadowShaderText.h
          -DNAME=kDeferredSunShadowShaderText -P ${PROJECT_SOURCE_DIR}/cmake/EmbedShaderText.cmake
  DEPENDS ${deferred_shader_folder}/engine-deferred-shadow-collect.shader
          ${deferred_shader_folder}/parts/deferred-light.glsl
          ${deferred_shader_folder}/parts/shadow-receive.glsl
          ${deferred_shader_folder}/parts/light-cookie.glsl
          ${PROJECT_SOURCE_DIR}/cmake/EmbedShaderText.cmake
  COMMENT "Embedding the deferred sun shadow shader"
  VERBATIM)
target_sources(orrery_shader PRIVATE ${ORRERY_DEFERRED_SHADER_OUTPUT}/DeferredLightShaderText.h
                                     ${ORRERY_DEFERRED_SHADER_OUTPUT}/DeferredSunShadowShaderText.h)
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/shader/assets/DeferredShaderServices.cpp PROPERTIES
                            OBJECT_DEPENDS "${ORRERY_DEFERRED_SHADER_OUTPUT}/DeferredLightShaderText.h;${ORRERY_DEFERRED_SHADER_OUTPUT}/DeferredSunShadowShaderText.h")
target_include_directories(orrery_shader PRIVATE ${ORRERY_DEFERRED_SHADER_OUTPUT})
# The encoder of deferred cameras' depth-and-normals textures.
add_custom_command(
  OUTPUT ${ORRERY_DEFERRED_SHADER_OUTPUT}/DeferredDepthNormalsShaderText.h
  COMMAND ${CMAKE_COMMAND} -DINPUT=${deferred_shader_folder}/engine-deferred-depth-normals.shader
          -DOUTPUT=${ORRERY_DEFERRED_SHADER_OUTPUT}/DeferredDepthNormalsShaderText.h
          -DNAME=kDeferredDepthNormalsShaderText -P ${PROJECT_SOURCE_DIR}/cmake/EmbedShaderText.cmake
  DEPENDS ${deferred_shader_folder}/engine-deferred-depth-normals.shader
          ${deferred_shader_folder}/parts/deferred-depth-normals.glsl
          ${PROJECT_SOURCE_DIR}/cmake/EmbedShaderText.cmake
  COMMENT "Embedding the deferred depth-and-normals encoder"
  VERBATIM)
target_sources(orrery_shader PRIVATE ${ORRERY_DEFERRED_SHADER_OUTPUT}/DeferredDepthNormalsShaderText.h)
set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/shader/assets/DeferredShaderServices.cpp APPEND PROPERTY
             OBJECT_DEPENDS "${ORRERY_DEFERRED_SHADER_OUTPUT}/DeferredDepthNormalsShaderText.h")
