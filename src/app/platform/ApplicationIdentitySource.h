// The content's company and product names, as the application settings give
// them. The per-user settings store and the per-user folders are named after
// them. The application settings manager installs the provider when it
// exists; until then (and whenever it answers false) there is no identity and
// those services behave as when their key or folder cannot be opened.
#pragma once

#include "core/text/LabeledString.h"

namespace orrery {

// Fills both names and returns true, or returns false when there are no
// application settings.
using ApplicationIdentityProvider = bool (*)(LabeledString& companyName, LabeledString& productName);

// Null removes the provider.
void SetApplicationIdentityProvider(ApplicationIdentityProvider provider);

// False (both names emptied) when no provider is installed or it has no
// settings to offer.
bool GetApplicationIdentity(LabeledString& companyName, LabeledString& productName);

}  // namespace orrery
