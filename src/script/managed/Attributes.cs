// Attributes the engine reads from script classes, fields and methods.
using System;

namespace Orrery {

// A non-public field that is stored with its object all the same.
[AttributeUsage(AttributeTargets.Field)]
public sealed partial class StoredFieldAttribute : Attribute {}

// Every field of the class is stored, whatever its access.
[AttributeUsage(AttributeTargets.Class)]
public sealed partial class StoreAllFieldsAttribute : Attribute {}

// A method that peers may call over the network.
[AttributeUsage(AttributeTargets.Method)]
public sealed partial class RemoteCallAttribute : Attribute {}

// On the camera image role method: run before transparent objects are
// drawn, and keep the image's format.
[AttributeUsage(AttributeTargets.Method)]
public sealed partial class BeforeTransparentsAttribute : Attribute {}

[AttributeUsage(AttributeTargets.Method)]
public sealed partial class KeepsImageFormatAttribute : Attribute {}

}  // namespace Orrery
