// Installs the shader property functions into the device layer's service
// table (property lookups, texture records, property-name ids and the
// device's built-in texture bindings). InitializeShaderPropertyGlobals calls
// it; devices created before it hold no built-in texture bindings.
#pragma once

namespace orrery {

void InstallShaderPropertyServices();

}  // namespace orrery
