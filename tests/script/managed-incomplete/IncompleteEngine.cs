// An engine library that lacks most of the engine class table and the root
// object class: the tests load it in place of the real one to see missing
// entries reported by name and binding refused.
namespace Orrery {
public class ScriptBehaviourComponent {}
public class StandaloneScript {}
public class Vector3 {}
}
