// The engine root object class and the wrappers of the native classes that
// scripts see. Every script object that stands for a native object is an
// instance of one of these classes: the native side allocates it (without
// running a constructor) and binds it by writing the two fields below. The
// field names and order are part of the contract with the native side
// (src/script/EngineScriptContract.h).
using System;
using System.Runtime.InteropServices;

namespace Orrery {

[StructLayout(LayoutKind.Sequential)]
public partial class ObjectBase {
  // The native object's instance id; kept after the native object is gone
  // so that the object can be compared and reloaded.
  internal int instanceId;
  // The native object's address; 0 once it is gone or unbound.
  internal IntPtr nativeObject;

  public int InstanceId { get { return instanceId; } }

  // True while a native object stands behind this script object.
  public bool IsAlive { get { return !SameObject(this, null); } }

  // A destroyed object equals null.
  public static bool operator ==(ObjectBase a, ObjectBase b) { return SameObject(a, b); }

  public static bool operator !=(ObjectBase a, ObjectBase b) { return !SameObject(a, b); }

  public override bool Equals(object other) {
    ObjectBase engineObject = other as ObjectBase;
    if (other != null && (object)engineObject == null) return false;
    return SameObject(this, engineObject);
  }

  public override int GetHashCode() { return instanceId; }

  public override string ToString() { return Describe(this); }
}

// --- Entities and components ---

public partial class EntityObject : ObjectBase {}

public partial class ComponentBase : ObjectBase {}

public partial class BehaviourBase : ComponentBase {}

public partial class TransformComponent : ComponentBase {}

public partial class CameraComponent : BehaviourBase {
  // Called by the camera before it culls, with its layer mask: the
  // script-side terrains submit what the camera draws of them.
  static void BeforeCull(CameraComponent camera, int layerMask) { TerrainDriver.DrawForCamera(camera, layerMask); }
  static void AfterRender(CameraComponent camera) {}
}

public partial class LightComponent : BehaviourBase {}
public partial class RigidBodyComponent : ComponentBase {}
public partial class ColliderBase : ComponentBase {}
public partial class ScreenElementLayer : BehaviourBase {}

// The base of every script behaviour: its methods named in the role table
// (OnFrame, OnCreated, ...) are called by the engine.
public partial class ScriptBehaviourComponent : BehaviourBase {}

// The base of standalone script objects: script objects without an entity,
// hosted by a script behaviour component of their own.
public partial class StandaloneScript : ObjectBase {
  public StandaloneScript() {
    // An object that script code constructed itself gets its host now; one
    // the engine made is already bound.
    if (instanceId == 0) HostConstructed(this);
  }

  public static StandaloneScript Create(Type type) { return CreateOfType(type) as StandaloneScript; }
}

// --- Assets ---

public partial class NamedAssetBase : ObjectBase {}
public partial class TextDataAssetBase : NamedAssetBase {}
public partial class ScriptAsset : TextDataAssetBase {}
public partial class ShaderAsset : TextDataAssetBase {}
public partial class MaterialAsset : NamedAssetBase {}
public partial class MeshAsset : NamedAssetBase {}
public partial class TextureBase : NamedAssetBase {}
public partial class ImageTexture : TextureBase {}
public partial class CubeImageTexture : ImageTexture {}
public partial class VolumeTexture : TextureBase {}
public partial class RenderTargetTexture : TextureBase {}
public partial class VideoTexture : TextureBase {}
public partial class SoundAsset : NamedAssetBase {}
public partial class KeyframeClipAsset : NamedAssetBase {}
public partial class PreloadListAsset : NamedAssetBase {}
public partial class ProbeSet : NamedAssetBase {}
public partial class GuiSkin : NamedAssetBase {}

public partial class FontAsset : NamedAssetBase {
  // Called by the font system after it rebuilt the font's glyph texture.
  static void NotifyTextureRebuilt(FontAsset font) {}
}

// --- Managers ---

public partial class NetworkPeerManager : ObjectBase {}

}  // namespace Orrery
