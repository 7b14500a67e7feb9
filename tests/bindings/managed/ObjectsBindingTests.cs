// The objects binding module from a script: entities made, found, copied
// and destroyed, components attached and queried, names, flags, tags,
// layers and activity, and what misuse gives. Each case returns a text that
// the native test compares ("|" between steps); failures come back as the
// exception's type name.
using System;
using Orrery;

namespace ScriptTests {

public static class ObjectsBindingTests {
  // Objects kept between the steps of a case that spans frames.
  static EntityObject kept;
  static ComponentBase keptComponent;

  static string Name(ObjectBase target) { return target == null ? "null" : target.ObjectName; }

  static string Names(ObjectBase[] found) {
    if (found == null) return "none";
    string[] names = new string[found.Length];
    for (int i = 0; i < found.Length; ++i) names[i] = Name(found[i]);
    return string.Join(",", names);
  }

  static string Fails(Action action) { return Outcome.Of(action); }

  public static string CreatesAndNamesEntities() {
    EntityObject named = new EntityObject("Probe");
    EntityObject unnamed = new EntityObject();
    string before = Name(named) + "|" + Name(unnamed);
    named.ObjectName = "Renamed";
    ComponentBase transform = named.FindTransform();
    string result = before + "|" + Name(named) + "|" + transform.GetType().Name + "|" + Name(transform) + "|" +
                    Name(transform.Entity) + "|" + named.IsActiveInHierarchy + "|" + named.SwitchedOn;
    ObjectBase.DestroyNow(named);
    ObjectBase.DestroyNow(unnamed);
    return result;
  }

  public static string FindsEntitiesByPath() {
    EntityObject root = new EntityObject("PathRoot");
    EntityObject found = EntityObject.FindByPath("PathRoot");
    string result = (found == root) + "|" + (EntityObject.FindByPath("/PathRoot") == root) + "|" +
                    Name(EntityObject.FindByPath("PathRoot/Missing")) + "|" + Name(EntityObject.FindByPath("")) +
                    "|" + Name(EntityObject.FindByPath("/"));
    ObjectBase.DestroyNow(root);
    return result + "|" + Name(EntityObject.FindByPath("PathRoot"));
  }

  public static string TagsByName() {
    EntityObject first = new EntityObject("TaggedA");
    EntityObject second = new EntityObject("TaggedB");
    string before = first.TagName + "|" + first.HasTag("Untagged");
    first.TagName = "Probe";
    second.FindTransform().TagName = "Probe";
    EntityObject[] all = EntityObject.FindAllTagged("Probe");
    EntityObject[] again = EntityObject.FindAllTagged("Probe");
    second.TagName = "Untagged";
    EntityObject[] after = EntityObject.FindAllTagged("Probe");
    string result = before + "|" + first.TagName + "|" + first.HasTag("Probe") + "|" + Name(EntityObject.FindTagged("Probe")) +
                    "|" + Names(all) + "|" + ((object)all != (object)again) + "|" + Names(after) + "|" + Names(all) +
                    "|" + Fails(() => first.TagName = "NoSuchTag") + "|" + Fails(() => first.HasTag("NoSuchTag")) +
                    "|" + Fails(() => EntityObject.FindTagged("NoSuchTag")) + "|" + first.TagName;
    ObjectBase.DestroyNow(first);
    ObjectBase.DestroyNow(second);
    return result;
  }

  public static string CopiesKeepTheOriginal() {
    EntityObject original = new EntityObject("Original");
    original.AttachComponent(typeof(Receiver));
    ObjectBase copy = ObjectBase.Duplicate(original);
    EntityObject copied = copy as EntityObject;
    string result = Name(copy) + "|" + (copy != original) + "|" + (copied.FindComponent(typeof(Receiver)) != null) + "|" +
                    (copied.FindComponent(typeof(Receiver)) != original.FindComponent(typeof(Receiver))) + "|" +
                    Fails(() => ObjectBase.Duplicate(null));
    ObjectBase.DestroyNow(original);
    ObjectBase.DestroyNow(copy);
    return result;
  }

  // The copy's instance id (the native test reads its place).
  public static int CopyAtAPose() {
    EntityObject original = new EntityObject("Placed");
    ObjectBase copy = ObjectBase.Duplicate(original, new Vector3(1f, 2f, 3f), Quaternion.Identity);
    ObjectBase.DestroyNow(original);
    return copy.InstanceId;
  }

  public static string DestroyedObjectsAreNull() {
    EntityObject entity = new EntityObject("Doomed");
    ComponentBase transform = entity.FindTransform();
    EntityObject same = transform.Entity;
    string alive = entity.IsAlive + "|" + (entity == same) + "|" + entity.Equals(same) + "|" + (entity == null);
    ObjectBase.DestroyNow(entity, true);
    return alive + "|" + entity.IsAlive + "|" + (entity == null) + "|" + (transform == null) + "|" +
           ObjectBase.SameObject(null, null) + "|" + ObjectBase.SameObject(entity, transform) + "|" +
           Fails(() => { string n = entity.ObjectName; }) + "|" + Fails(() => transform.FindCamera()) + "|" +
           Fails(() => entity.LayerIndex = 3) + "|" + ObjectBase.Describe(entity);
  }

  public static string NullIsAcceptedWhereAllowed() {
    return Fails(() => ObjectBase.DestroyNow(null)) + "|" + Fails(() => ObjectBase.DestroyLater(null)) + "|" +
           Fails(() => ObjectBase.DestroyLater(null, 2f)) + "|" + ObjectBase.Describe(null);
  }

  public static string DescribesObjects() {
    EntityObject entity = new EntityObject("Described");
    ComponentBase behaviour = entity.AttachComponent(typeof(Receiver));
    string result = ObjectBase.Describe(entity) + "|" + behaviour.ToString();
    ObjectBase.DestroyNow(entity);
    return result;
  }

  // First step: the entity is destroyed at the next scheduler stage.
  public static string DestroyLaterStart() {
    kept = new EntityObject("Later");
    keptComponent = kept.FindTransform();
    ObjectBase.DestroyLater(keptComponent, 0.5f);
    ObjectBase.DestroyLater(kept);
    return kept.IsAlive + "|" + keptComponent.IsAlive;
  }

  public static string DestroyLaterCheck() { return kept.IsAlive + "|" + keptComponent.IsAlive; }

  // The kept entity's instance id (the native test reads the kept list).
  public static int KeepsAcrossLoads() {
    EntityObject entity = new EntityObject("Kept");
    ObjectBase.KeepAcrossLoads(entity);
    ObjectBase.KeepAcrossLoads(null);
    EntityObject gone = new EntityObject("Gone");
    ObjectBase.DestroyNow(gone);
    ObjectBase.KeepAcrossLoads(gone);
    return entity.InstanceId;
  }

  public static string FlagsKeepTheirLowBits() {
    EntityObject entity = new EntityObject("Flagged");
    string before = entity.ObjectFlags.ToString();
    entity.ObjectFlags = 0xFF;
    string result = before + "|" + entity.ObjectFlags;
    entity.ObjectFlags = 0;
    ObjectBase.DestroyNow(entity);
    return result;
  }

  public static string LayersAndStaticFlag() {
    EntityObject entity = new EntityObject("Layered");
    entity.LayerIndex = 5;
    string set = entity.LayerIndex.ToString();
    entity.LayerIndex = 32;
    entity.LayerIndex = -1;
    entity.MarkedStatic = true;
    string result = set + "|" + entity.LayerIndex + "|" + entity.MarkedStatic;
    ObjectBase.DestroyNow(entity);
    return result;
  }

  public static string ActivityFollowsTheSwitches() {
    EntityObject entity = new EntityObject("Switched");
    ComponentBase transform = entity.FindTransform();
    entity.SwitchedOn = false;
    string off = entity.SwitchedOn + "|" + entity.IsActiveInHierarchy + "|" + transform.EntityIsActive;
    transform.EntityIsActive = true;
    string on = entity.SwitchedOn + "|" + entity.IsActiveInHierarchy + "|" + transform.EntityIsActive;
    ObjectBase.DestroyNow(entity);
    return off + "|" + on;
  }

  public static string AttachesComponents() {
    EntityObject entity = new EntityObject("Holder");
    ComponentBase byName = entity.AttachComponent("BoxColliderComponent");
    ComponentBase secondTransform = entity.AttachComponent("TransformComponent");
    ComponentBase unknown = entity.AttachComponent("NoSuchComponent");
    ComponentBase notAComponent = entity.AttachComponent("EntityObject");
    ComponentBase script = entity.AttachComponent(typeof(Receiver));
    ComponentBase notAType = entity.AttachComponent(typeof(string));
    ComponentBase standalone = entity.AttachComponent(typeof(DataObject));
    ComponentBase empty = entity.AttachComponent("");
    string result = (byName != null && byName == entity.FindCollider()) + "|" + Name(secondTransform) + "|" +
                    Name(unknown) + "|" + Name(notAComponent) + "|" + (script != null ? script.GetType().Name : "null") +
                    "|" + Name(notAType) + "|" + Name(standalone) + "|" + Name(empty) + "|" +
                    Fails(() => entity.AttachComponent((Type)null)) + "|" + Fails(() => entity.AttachComponent((string)null));
    ObjectBase.DestroyNow(entity);
    return result;
  }

  public static string QueriesComponents() {
    EntityObject parent = new EntityObject("QueryParent");
    EntityObject child = new EntityObject("QueryChild");
    ComponentBase mine = parent.AttachComponent(typeof(Receiver));
    child.AttachComponent(typeof(Receiver));
    child.AttachComponent(typeof(SecondReceiver));
    QueryHelpers.Parent(child, parent);
    string result = Names(parent.FindComponents(typeof(Receiver))) + "|" +
                    parent.FindComponentsInChildren(typeof(Receiver)).Length + "|" +
                    parent.FindComponentsInChildren(typeof(ComponentBase)).Length + "|" +
                    (parent.FindComponent(typeof(Receiver)) == mine) + "|" +
                    (parent.FindComponentNamed("Receiver") == mine) + "|" +
                    (parent.FindComponentNamed("TransformComponent") == parent.FindTransform()) + "|" +
                    Name(parent.FindComponentNamed("NoSuchThing")) + "|" + Name(parent.FindComponent(typeof(string))) +
                    "|" + Name(parent.FindComponent(null)) + "|" + parent.FindComponents(null).Length + "|" +
                    (mine.FindComponent(typeof(TransformComponent)) == parent.FindTransform()) + "|" +
                    mine.FindComponents(typeof(ScriptBehaviourComponent)).Length + "|" + Name(mine.FindCamera()) + "|" +
                    (mine.FindTransform() == parent.FindTransform()) + "|" +
                    (((BehaviourBase)mine).IsEnabled) + "|" + Name(parent.FindCollider());
    ((BehaviourBase)mine).IsEnabled = false;
    result += "|" + ((BehaviourBase)mine).IsEnabled;
    ObjectBase.DestroyNow(parent);
    return result;
  }

  public static string FindsObjectsByType() {
    EntityObject on = new EntityObject("SearchOn");
    EntityObject off = new EntityObject("SearchOff");
    on.AttachComponent(typeof(SecondReceiver));
    off.AttachComponent(typeof(SecondReceiver));
    off.SwitchedOn = false;
    ObjectBase[] all = ObjectBase.FindAll(typeof(SecondReceiver));
    ObjectBase[] active = ObjectBase.FindActive(typeof(SecondReceiver));
    string result = all.Length + "|" + active.Length + "|" + Name(active[0]) + "|" +
                    ObjectBase.FindAll(typeof(string)).Length + "|" + ObjectBase.FindAll(null).Length + "|" +
                    (ObjectBase.FindActive(typeof(EntityObject)).Length >= 1);
    // The arrays are of the requested type: scripts cast them.
    SecondReceiver[] typed = (SecondReceiver[])ObjectBase.FindAll(typeof(SecondReceiver));
    TransformComponent[] transforms = (TransformComponent[])on.FindComponents(typeof(TransformComponent));
    result += "|" + typed.Length + "|" + transforms.Length + "|" + ObjectBase.FindAll(typeof(string)).GetType().Name;
    ObjectBase.DestroyNow(on);
    ObjectBase.DestroyNow(off);
    return result;
  }

  public static string SendsMessagesThroughEntities() {
    EntityObject parent = new EntityObject("MessageParent");
    EntityObject child = new EntityObject("MessageChild");
    parent.AttachComponent(typeof(Receiver));
    ComponentBase lower = child.AttachComponent(typeof(Receiver));
    QueryHelpers.Parent(child, parent);
    Recorder.Take();
    bool sent = parent.SendToScripts("TakeInt", 4);
    string own = Recorder.Take();
    parent.BroadcastToScripts("Hello");
    string down = Recorder.Take();
    lower.SendUpwardsToScripts("TakeInt", 7);
    string up = Recorder.Take();
    bool none = parent.SendToScripts("NoSuchMethod");
    ObjectBase.DestroyNow(parent);
    return sent + "|" + own + "|" + down + "|" + up + "|" + none;
  }

  public static string PrimitiveShapes() {
    EntityObject cube = EntityObject.MakePrimitive(PrimitiveShape.Cube);
    string result = Name(cube) + "|" + Name(EntityObject.MakePrimitive((PrimitiveShape)9)) + "|" +
                    Name(EntityObject.MakePrimitive((PrimitiveShape)(-1)));
    ObjectBase.DestroyNow(cube);
    return result;
  }

  // An object the native test hands in: copied, destroyed at once and
  // later.
  public static string CopiesAndDestroysGiven(ObjectBase target) {
    string copies = Name(ObjectBase.Duplicate(target)) + "|" + Name(ObjectBase.Duplicate(target, new Vector3(), Quaternion.Identity));
    ObjectBase.DestroyNow(target);
    ObjectBase.DestroyLater(target);
    return copies + "|" + target.IsAlive;
  }

  public static string EntityNameOf(ComponentBase component) { return Name(component.Entity) + "|" + component.TagName; }

  // A component without entity, handed in by the native test.
  public static string ComponentWithoutEntity(ComponentBase loose) {
    return Name(loose.Entity) + "|" + loose.EntityIsActive + "|" + Fails(() => loose.FindCamera()) + "|" +
           Fails(() => { string t = loose.TagName; }) + "|" + Fails(() => loose.SendToScripts("Hello")) + "|" +
           Fails(() => loose.FindComponents(typeof(Receiver))) + "|" + Fails(() => loose.EntityIsActive = true);
  }
}

// What a call gives: the exception's type name, or "none".
public static class Outcome {
  public static string Of(Action action) {
    try {
      action();
      return "none";
    } catch (Exception e) {
      return e.GetType().Name;
    }
  }
}

// Hierarchy set-up the objects module does not offer.
public static class QueryHelpers {
  [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.InternalCall)]
  public static extern void Parent(EntityObject child, EntityObject parent);
}

}  // namespace ScriptTests
