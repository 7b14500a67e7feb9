// Conversion of a parse tree into a ShaderObject (the second half of
// ShaderSourceCompiler): declarations become sub-shaders and passes, device
// state objects are made and program variants compiled on the current
// device as the conversion goes, fallbacks and pass references are resolved
// by name, and what the device cannot run is dropped.
#pragma once

#include <cstdint>
#include <vector>

#include "core/objects/ObjectRef.h"

namespace orrery {

class NormalPassDecl;
class ProgramVariantSet;
class ScreenCopyPassDecl;
class ShaderCompileErrorList;
class ShaderObject;
class ShaderPass;
class SubShader;
struct ProgramStageDecl;
struct ShaderParseTree;
struct SubShaderDecl;

// Null when no sub-shader is left (a warning unless the tree is quiet).
ShaderObject* CompileShaderTree(bool resolveFromDependencies, std::vector<ObjectRef>& dependencies,
                                const ShaderParseTree& tree, ShaderCompileErrorList* errors);
ShaderObject* BuildShaderObject(const ShaderParseTree& tree, std::vector<ObjectRef>& dependencies,
                                bool resolveFromDependencies, ShaderCompileErrorList* errors);
// Null when a pass reference appended no pass.
SubShader* BuildSubShader(const SubShaderDecl& declaration, std::vector<ObjectRef>& dependencies,
                          bool resolveFromDependencies, ShaderCompileErrorList* errors);
// Appends the property ids the pass reads to propertyIds (repeats allowed:
// BuildSubShader keeps each id once).
ShaderPass* BuildShaderPass(const NormalPassDecl& declaration, ShaderCompileErrorList* errors,
                            std::vector<int32_t>& propertyIds);
ShaderPass* BuildScreenCopyPass(const ScreenCopyPassDecl& declaration);
// Appends the named passes of the referenced shader's first sub-shader;
// returns how many.
int32_t ResolveUsePass(const char* reference, SubShader& target, std::vector<ObjectRef>& dependencies,
                       bool resolveFromDependencies, ShaderCompileErrorList* errors);
// A set holding one reference.
ProgramVariantSet* BuildProgramVariantSet(const ProgramStageDecl& declaration, ShaderCompileErrorList* errors);

}  // namespace orrery
