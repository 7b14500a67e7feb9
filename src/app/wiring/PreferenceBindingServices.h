// The application shell's side of the script bindings of preferences: the
// settings store of the content's company and product, installed into the
// binding layer at start-up.
#pragma once

namespace orrery {

void InstallPreferenceBindingServices();

}  // namespace orrery
