// Attributes the engine reads from script classes, fields and methods.
using System;

namespace Orrery {

// A non-public field that is stored with its object all the same.
[AttributeUsage(AttributeTargets.Field)]
public sealed partial class StoredFieldAttribute : Attribute {}

// Every field of the class is stored, whatever its access.
[AttributeUsage(AttributeTargets.Class)]
public sealed partial class StoreAllFieldsAttribute : Attribute {}

// A name the field was stored under before it was renamed: stored data that
// holds the field under that name reads into it (the name is registered
// for the class that declares the field and every class derived from it,
// when the scripts load). A field may carry several.
[AttributeUsage(AttributeTargets.Field, AllowMultiple = true)]
public sealed partial class FormerFieldNameAttribute : Attribute {
  public FormerFieldNameAttribute(string name) { Name = name; }
  public string Name { get; private set; }
}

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
