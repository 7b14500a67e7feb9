/*
 * Holds the out-of-line half of object references: reading and storing ids for the archive code,
 * the class check behind the typed casts, and the two error reports. A typed resolve runs the
 * class check first and comes to the wrong-class report only when a non-null object fails it. Both
 * reports tolerate an unknown holder and uninstalled store hooks, falling back to placeholder
 * words so that the error still goes out.
 */
#include "core/objects/ObjectRef.h"

#include "core/log/Log.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/ObjectBase.h"
#include "core/objects/ObjectStoreHooks.h"
#include "core/text/FormatString.h"

namespace orrery {

InstanceId CachedObjectRefId(const CachedObjectRef& reference) { return reference.GetInstanceId(); }

// Id 0 must become the cleared word 0: tagging it would give word 1, which IsNullWord does not
// take for null. Id 6 is stored as word 7 and reads back as 6.
void StoreCachedObjectRefId(CachedObjectRef& reference, InstanceId id) {
  if (id == 0) {
    reference.Clear();
  } else {
    reference.SetInstanceId(id);
  }
}

bool IsObjectOfClass(const ObjectBase* object, int32_t classId) {
  if (object == nullptr) return false;
  if (classId == kObjectBaseClassId) return true;
  return GetClassRegistry().DerivesFrom(object->GetClassId(), classId);
}

// The target must not be null, since its class and id are read unchecked; AsClassOrReport calls
// this only with an object.
void ReportWrongClassReference(const ReferenceSite& site, const ObjectBase* target, int32_t expectedClassId) {
  const InstanceId holderId = site.holder != nullptr ? site.holder->GetInstanceId() : 0;
  LabeledString path;
  const ObjectStoreHooks* hooks = GetObjectStoreHooks();
  if (hooks != nullptr && hooks->describeObjectFile != nullptr && holderId != 0)
    hooks->describeObjectFile(holderId, &path);
  const char* holderClass = site.holder != nullptr ? GetClassNameById(site.holder->GetClassId()).CStr() : "object";
  const LabeledString text = FormatString(
      "The field '%s' of the %s %d (file '%s') names the %s %d where a %s belongs; it is treated as missing",
      site.field != nullptr ? site.field : "?", holderClass, holderId, path.Empty() ? "none" : path.CStr(),
      GetClassNameById(target->GetClassId()).CStr(), target->GetInstanceId(),
      GetClassNameById(expectedClassId).CStr());
  ReportErrorString(text, 0, __FILE__, __LINE__, kReportError, holderId);
}

void ReportMissingReference(const ReferenceSite& site, InstanceId missing) {
  const InstanceId holderId = site.holder != nullptr ? site.holder->GetInstanceId() : 0;
  LabeledString holderPath;
  LabeledString targetPath;
  const ObjectStoreHooks* hooks = GetObjectStoreHooks();
  // Stays 0 when no hook fills it in, and the text then names the target by its instance id
  // instead of by file and local id.
  int32_t localId = 0;
  if (hooks != nullptr && hooks->describeObjectFile != nullptr && holderId != 0)
    hooks->describeObjectFile(holderId, &holderPath);
  if (hooks != nullptr && hooks->describeObjectOrigin != nullptr) hooks->describeObjectOrigin(missing, &targetPath, &localId);
  const char* holderClass = site.holder != nullptr ? GetClassNameById(site.holder->GetClassId()).CStr() : "object";
  const LabeledString target =
      localId != 0 ? FormatString("local id %d of the file '%s'", localId, targetPath.Empty() ? "none" : targetPath.CStr())
                   : FormatString("the object %d", missing);
  // The three slots after the holder's id build " of 'Name'" together, or all stay empty when no
  // holder name was given.
  const LabeledString text = FormatString(
      "The field '%s' of the %s %d%s%s%s (file '%s') names %s, which is not there; it is treated as missing",
      site.field != nullptr ? site.field : "?", holderClass, holderId, site.holderName != nullptr ? " of '" : "",
      site.holderName != nullptr ? site.holderName : "", site.holderName != nullptr ? "'" : "",
      holderPath.Empty() ? "none" : holderPath.CStr(), target.CStr());
  ReportErrorString(text, 0, __FILE__, __LINE__, kReportError, holderId);
}

}  // namespace orrery
