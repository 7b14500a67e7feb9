// The objects the content ships by path, and standalone script objects by
// class name, over the internal calls of the resource binding table
// (Resources.bindings).
using System;

namespace Orrery {

// Objects by the path the content gave them (any letter case). A lookup
// that finds nothing of the type gives null (an empty array for a folder);
// a null path or type throws.
public static partial class ContentResources {
  public static ObjectBase Load(string path) { return Load(path, typeof(ObjectBase)); }

  public static ObjectBase Load(string path, Type type) {
    if (path == null) throw new ArgumentNullException("path");
    if (type == null) throw new ArgumentNullException("type");
    return LoadOfType(path, type);
  }

  public static T Load<T>(string path) where T : ObjectBase { return Load(path, typeof(T)) as T; }

  // Every object of the type whose path is the folder or lies below it
  // ("props" holds "props/lamp", not "propshop"); the empty folder holds
  // every path.
  public static ObjectBase[] LoadAll(string folder, Type type) {
    if (folder == null) throw new ArgumentNullException("folder");
    if (type == null) throw new ArgumentNullException("type");
    return LoadAllOfType(folder, type);
  }
}

public partial class StandaloneScript {
  // A standalone script object of the loaded class of that name (without
  // its namespace); null, reported, when no standalone class has the name.
  public static StandaloneScript Create(string className) {
    if (className == null) throw new ArgumentNullException("className");
    // The name crosses as a C text: a NUL would end it early and name
    // another class.
    if (className.IndexOf('\0') >= 0) throw new ArgumentException("A class name cannot hold a NUL character");
    return ContentResources.CreateStandaloneByName(className) as StandaloneScript;
  }
}

}  // namespace Orrery
