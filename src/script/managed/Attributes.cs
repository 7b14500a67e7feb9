// Attributes the engine reads from script classes, fields and methods.
using System;

namespace Orrery {

// A non-public field that is stored with its object all the same.
[AttributeUsage(AttributeTargets.Field)]
public sealed class StoredFieldAttribute : Attribute {}

// Every field of the class is stored, whatever its access.
[AttributeUsage(AttributeTargets.Class)]
public sealed class StoreAllFieldsAttribute : Attribute {}

// A method that peers may call over the network.
[AttributeUsage(AttributeTargets.Method)]
public sealed class RemoteCallAttribute : Attribute {}

// On the camera image role method: run before transparent objects are
// drawn, and keep the image's format.
[AttributeUsage(AttributeTargets.Method)]
public sealed class BeforeTransparentsAttribute : Attribute {}

[AttributeUsage(AttributeTargets.Method)]
public sealed class KeepsImageFormatAttribute : Attribute {}

}  // namespace Orrery
