// The commands and queries scripts give an agent component: destination,
// stop and resume, nudges, paths, link data, area costs, and the queries
// run with the agent's own filter.
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/math/RotationConversions.h"
#include "core/text/FormatString.h"
#include "core/transform/TransformComponent.h"
#include "navigation/LevelNavigationMeshSettings.h"
#include "navigation/NavAreaTableManager.h"
#include "navigation/NavigationMeshDataAsset.h"
#include "navigation/NavigationMeshManager.h"
#include "navigation/components/NavAgentComponent.h"
#include "navigation/components/NavLinkComponent.h"

namespace orrery {

using namespace nav;

namespace {

// One NaN or infinite component is enough to refuse the whole vector.
bool Finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

Vector3 ToVector(const float* p) { return Vector3(p[0], p[1], p[2]); }

float Distance(const Vector3& a, const Vector3& b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  const float dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

// --- Destination and movement ---

bool NavAgentComponent::SetDestination(const Vector3& target) {
  // The target is snapped to the nearest polygon the agent's filter accepts, and the snapped point
  // is what the crowd receives and destination_ remembers. Every false return leaves the former
  // destination, target polygon and stop flag as they were.
  const CrowdAgent* agent = Agent();
  if (agent == nullptr) {
    ReportNotInCrowd("SetDestination");
    return false;
  }
  // A destination that is not a point is refused before it reaches a query.
  if (!Finite(target)) return false;
  CrowdSimulation* crowd = Crowd();
  const NavigationQuery* query = crowd->GetQuery();
  if (query == nullptr) return false;
  const NavQueryFilter* filter = crowd->GetAgentFilter(agent);
  NavPolyRef ref = 0;
  float nearest[3] = {0.0f, 0.0f, 0.0f};
  // Passing the address of x hands the vector over as three floats, which relies on x, y and z
  // lying next to each other in Vector3.
  query->FindNearestPoly(&target.x, crowd->GetQueryExtents(), filter, &ref, nearest);
  // A zero reference means that no acceptable polygon lies within the crowd's query extents around
  // the target.
  if (ref == 0) return false;
  bool accepted = false;
  // A goal that moves within the polygon last accepted only adjusts the present target; a
  // different polygon needs a new request. After ResetPath the stored polygon is kNoPolygon, so
  // the next destination is always a new request.
  if (targetPolygon_ != kNoPolygon && targetPolygon_ == ref) {
    accepted = crowd->AdjustMoveTarget(crowdAgentIndex_, ref, nearest);
  } else {
    accepted = crowd->RequestMoveTarget(crowdAgentIndex_, ref, nearest);
  }
  if (!accepted) return false;
  // Cleared only once the crowd has accepted, so a refused destination does not set a stopped
  // agent moving.
  stateFlags_ &= static_cast<uint8_t>(~kStoppedByCommand);
  destination_ = ToVector(nearest);
  targetPolygon_ = ref;
  return true;
}

Vector3 NavAgentComponent::GetDestination() const {
  const CrowdAgent* agent = Agent();
  // While a request is pending the corridor may still lead to the previous target, so the stored
  // destination is returned until the request is settled.
  if (agent != nullptr && HasPathOf(*agent) && agent->requestPending == 0) return ToVector(agent->corridor.GetTarget());
  return destination_;
}

void NavAgentComponent::ResetPath() {
  if (Agent() == nullptr) {
    ReportNotInCrowd("ResetPath");
    return;
  }
  Crowd()->ResetMoveTarget(crowdAgentIndex_);
  stateFlags_ &= static_cast<uint8_t>(~(kWithinStoppingDistance | kStoppedByCommand));
  // Forgetting the polygon keeps SetDestination from adjusting a target the crowd has just
  // dropped. destination_ is left alone, so GetDestination falls back to the last accepted point
  // when there is no path.
  targetPolygon_ = kNoPolygon;
}

void NavAgentComponent::Stop(bool stopUpdates) {
  if (Agent() == nullptr) {
    ReportNotInCrowd("Stop");
    return;
  }
  // The flag alone keeps the target and path, so Resume can carry on along them. With stopUpdates
  // the crowd velocity is also zeroed and the transform stops following the agent.
  stateFlags_ |= kStoppedByCommand;
  if (stopUpdates) {
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    Crowd()->SetAgentVelocity(crowdAgentIndex_, zero);
    stateFlags_ &= static_cast<uint8_t>(~kUpdatePosition);
    stateFlags_ |= kUpdatesSuspended;
  }
}

void NavAgentComponent::Resume() {
  if (Agent() == nullptr) {
    ReportNotInCrowd("Resume");
    return;
  }
  stateFlags_ &= static_cast<uint8_t>(~kStoppedByCommand);
  // SetUpdatePosition(true) also puts the crowd agent back at the transform's feet, so it is
  // called only when updates were off; otherwise each Resume would reposition a moving agent.
  if (!GetUpdatePosition()) SetUpdatePosition(true);
}

void NavAgentComponent::Move(const Vector3& offset) {
  const CrowdAgent* agent = Agent();
  if (agent == nullptr) {
    ReportNotInCrowd("Move");
    return;
  }
  if (!Finite(offset)) return;
  // The offset is added to the crowd agent's position and not to the transform's, so repeated
  // nudges add up even while the transform is not following.
  const float target[3] = {agent->npos[0] + offset.x, agent->npos[1] + offset.y, agent->npos[2] + offset.z};
  Crowd()->MoveAgent(crowdAgentIndex_, target);
  if (GetUpdatePosition()) MoveTransformOntoAgent();
}

void NavAgentComponent::SetNextPosition(const Vector3& position) {
  if (Agent() == nullptr || !Finite(position)) return;
  TransformComponent* transform = GetTransformComponent();
  if (transform == nullptr) return;
  // Callers give the transform's position while the crowd works with the feet, baseOffset_ lower
  // along the object's own up axis. Without rotation or scale, an offset of 1 turns y 5 into feet
  // at y 4.
  const Vector3 feet = transform->PositionForLocalPointAt(position, Vector3(0.0f, baseOffset_, 0.0f));
  Crowd()->MoveAgent(crowdAgentIndex_, &feet.x);
}

Vector3 NavAgentComponent::GetNextPosition() const {
  TransformComponent* transform = GetTransformComponent();
  const Vector3 here = transform != nullptr ? transform->GetWorldPosition() : Vector3::Zero();
  const CrowdAgent* agent = Agent();
  if (agent == nullptr || transform == nullptr) return here;
  // The negated offset undoes the conversion of SetNextPosition: feet at y 4 with an offset of 1
  // give back y 5.
  return transform->PositionForLocalPointAt(ToVector(agent->npos), Vector3(0.0f, -baseOffset_, 0.0f));
}

Vector3 NavAgentComponent::GetSteeringTarget() const {
  const CrowdAgent* agent = Agent();
  if (agent == nullptr) {
    TransformComponent* transform = GetTransformComponent();
    return transform != nullptr ? transform->GetWorldPosition() : Vector3::Zero();
  }
  float out[3];
  Crowd()->GetSteeringTarget(agent, out);
  return ToVector(out);
}

Vector3 NavAgentComponent::GetPathEndPosition() const {
  const CrowdAgent* agent = Agent();
  // This is the corridor's target even during a pending request, when GetDestination already
  // answers with the newly accepted point.
  return agent != nullptr ? ToVector(agent->corridor.GetTarget()) : Vector3::Zero();
}

Vector3 NavAgentComponent::GetVelocity() const {
  const CrowdAgent* agent = Agent();
  return agent != nullptr ? ToVector(agent->actualVel) : Vector3::Zero();
}

void NavAgentComponent::SetVelocity(const Vector3& velocity) {
  if (Agent() == nullptr || !Finite(velocity)) return;
  Crowd()->SetAgentVelocity(crowdAgentIndex_, &velocity.x);
}

Vector3 NavAgentComponent::GetDesiredVelocity() const {
  const CrowdAgent* agent = Agent();
  return agent != nullptr ? ToVector(agent->nvel) : Vector3::Zero();
}

void NavAgentComponent::SetUpdatePosition(bool on) {
  if (on) {
    stateFlags_ |= kUpdatePosition;
  } else {
    stateFlags_ &= static_cast<uint8_t>(~kUpdatePosition);
  }
  // The transform may have moved on its own while updates were off. Placing the agent at its feet
  // makes the transform's position win, where otherwise the object would jump back to the agent.
  if (on && Agent() != nullptr) {
    const Vector3 feet = FeetPoint();
    Crowd()->SetAgentPosition(crowdAgentIndex_, &feet.x);
  }
}

void NavAgentComponent::SetUpdateRotation(bool on) {
  if (on) {
    stateFlags_ |= kUpdateRotation;
  } else {
    stateFlags_ &= static_cast<uint8_t>(~kUpdateRotation);
  }
  // The yaw is read again from the transform so that turning continues from the way the object
  // faces now and not from an outdated angle.
  if (on && Agent() != nullptr) {
    if (TransformComponent* transform = GetTransformComponent(); transform != nullptr)
      facingYaw_ = QuaternionToEuler(transform->GetWorldRotation()).y;
  }
}

// --- Path state ---

float NavAgentComponent::GetRemainingDistance() const {
  const CrowdAgent* agent = Agent();
  if (agent == nullptr) {
    ReportNotInCrowd("GetRemainingDistance");
    // Infinity makes a script's test for being close enough to the goal fail for an agent that is
    // not in the crowd.
    return kInfinity;
  }
  return RemainingDistanceOf(*agent);
}

bool NavAgentComponent::HasPath() const {
  const CrowdAgent* agent = Agent();
  return agent != nullptr && HasPathOf(*agent);
}

bool NavAgentComponent::IsPathPending() const {
  const CrowdAgent* agent = Agent();
  return agent != nullptr && agent->requestPending != 0;
}

bool NavAgentComponent::IsPathStale() const {
  const CrowdAgent* agent = Agent();
  return agent != nullptr && agent->corridor.IsStale();
}

int32_t NavAgentComponent::GetPathStatus() const {
  const CrowdAgent* agent = Agent();
  if (agent == nullptr) return 2;
  const uint32_t flags = agent->corridor.GetFlags();
  // Passability is tested before the partial flag, so a corridor that is partial but not passable
  // counts as invalid (2). Passable and partial gives 1, passable alone gives 0.
  if ((flags & CorridorPassable) == 0) return 2;
  return (flags & CorridorPartial) != 0 ? 1 : 0;
}

bool NavAgentComponent::SetPath(const NavPath& path) {
  if (Agent() == nullptr) {
    ReportNotInCrowd("SetPath");
    return false;
  }
  // The old path goes before the new one is examined, so an empty or invalid path still returns
  // true and leaves the agent with none. False means only that the agent is not in the crowd.
  ResetPath();
  if (path.count <= 0 || path.status == 2) return true;
  // The count comes from the caller's record, so it is limited to the size of the polygons array
  // before it is used as a loop bound.
  const int count = path.count > kScriptPathPolygons ? kScriptPathPolygons : path.count;
  // A path planned on an earlier mesh (the level's data loaded again) names
  // polygons this one may not have: such a path counts as invalid.
  const NavigationMesh* mesh = Crowd()->GetMesh();
  if (mesh == nullptr || !Finite(path.end)) return true;
  // One unknown polygon rejects the whole path, as a corridor needs an unbroken chain.
  for (int i = 0; i < count; ++i)
    if (!mesh->IsValidPolyRef(path.polygons[i])) return true;
  Crowd()->SetAgentPath(crowdAgentIndex_, &path.end.x, path.polygons, count, path.status == 1);
  return true;
}

void NavAgentComponent::CopyPathTo(NavPath& path) const {
  const CrowdAgent* agent = Agent();
  if (agent == nullptr) {
    // Without an agent only the count and status change; the polygons and end points keep their
    // former contents, so callers must look at the status first.
    path.count = 0;
    path.status = 2;
    return;
  }
  const NavPathCorridor& corridor = agent->corridor;
  // A corridor longer than the record is cut to its first kScriptPathPolygons polygons.
  const int count = corridor.GetPathCount() > kScriptPathPolygons ? kScriptPathPolygons : corridor.GetPathCount();
  for (int i = 0; i < count; ++i) path.polygons[i] = corridor.GetPath()[i];
  path.count = count;
  path.start = ToVector(corridor.GetPos());
  path.end = ToVector(corridor.GetTarget());
  path.status = GetPathStatus();
  if (corridor.GetMesh() != nullptr) path.meshChangeCounter = corridor.GetMesh()->GetChangeCounter();
}

// --- Off-mesh links ---

bool NavAgentComponent::IsOnOffMeshLink() const {
  const CrowdAgent* agent = Agent();
  return agent != nullptr && agent->state == OnOffMeshLink;
}

void NavAgentComponent::FillLinkRecord(NavPolyRef link, OffMeshLinkData& data) const {
  const NavigationMesh* mesh = Crowd() != nullptr ? Crowd()->GetMesh() : nullptr;
  // These zeros are what the record reports when there is no mesh or a lookup fails. valid is set
  // to 1 all the same, so callers come here only after they have found a link and its end points.
  uint32_t user = 0;
  uint16_t state = 0;
  uint16_t type = 0;
  if (mesh != nullptr) {
    mesh->GetOffMeshLinkUserValue(link, &user);
    mesh->GetOffMeshLinkState(link, &state);
    mesh->GetOffMeshLinkType(link, &type);
  }
  data.valid = 1;
  data.activated = (state & kLinkStateActivated) != 0 ? 1 : 0;
  data.ownerId = static_cast<int32_t>(user);
  data.linkType = type;
}

bool NavAgentComponent::GetCurrentOffMeshLinkData(OffMeshLinkData& data) const {
  // Resetting first means that a false return always leaves a default record and never data from
  // an earlier call.
  data = OffMeshLinkData{};
  const CrowdAgent* agent = Agent();
  if (agent == nullptr || agent->state != OnOffMeshLink) return false;
  const CrowdOffMeshAnim* anim = Crowd()->GetOffMeshAnimation(crowdAgentIndex_);
  if (anim == nullptr) return false;
  data.start = ToVector(anim->startPos);
  data.end = ToVector(anim->endPos);
  FillLinkRecord(anim->linkRef, data);
  return true;
}

bool NavAgentComponent::GetNextOffMeshLinkData(OffMeshLinkData& data) const {
  data = OffMeshLinkData{};
  const CrowdAgent* agent = Agent();
  if (agent == nullptr) return false;
  const NavigationMesh* mesh = Crowd()->GetMesh();
  if (mesh == nullptr) return false;
  const NavPathCorridor& corridor = agent->corridor;
  // The search starts at 1 because the end points are looked up with the polygon before the link
  // as well, which tells from which side it is entered. In a path A, B, L, C with link L, the
  // match is at index 2 and B is passed as the previous polygon.
  for (int i = 1; i < corridor.GetPathCount(); ++i) {
    const NavMeshTile* tile = nullptr;
    const NavPolygon* poly = nullptr;
    if (StatusFailed(mesh->GetTileAndPolyByRef(corridor.GetPath()[i], &tile, &poly))) continue;
    // Values up to 63 are passed over as no link; the first polygon at 64 or above is taken as the
    // next link.
    if (poly->areaAndType <= 63) continue;
    float start[3];
    float end[3];
    if (StatusFailed(mesh->GetOffMeshLinkEndPoints(corridor.GetPath()[i - 1], corridor.GetPath()[i], start, end)))
      return false;
    data.start = ToVector(start);
    data.end = ToVector(end);
    FillLinkRecord(corridor.GetPath()[i], data);
    return true;
  }
  return false;
}

void NavAgentComponent::ActivateCurrentOffMeshLink(bool activated) {
  const CrowdAgent* agent = Agent();
  if (agent == nullptr || agent->state != OnOffMeshLink) return;
  const CrowdOffMeshAnim* anim = Crowd()->GetOffMeshAnimation(crowdAgentIndex_);
  if (anim == nullptr) return;
  // A link a component owns is switched through it, so that its activated
  // property follows the mesh's; any other directly.
  const NavigationMesh* mesh = Crowd()->GetQuery() != nullptr ? Crowd()->GetQuery()->GetMesh() : nullptr;
  uint16_t bits = 0;
  uint32_t user = 0;
  // The user value is read as an instance id only when its bit is set in the link state; without
  // the bit it names no component.
  if (mesh != nullptr && !StatusFailed(mesh->GetOffMeshLinkState(anim->linkRef, &bits)) &&
      (bits & kLinkStateUserValueSet) != 0 && !StatusFailed(mesh->GetOffMeshLinkUserValue(anim->linkRef, &user))) {
    // The id may outlive its component. When none is found, the link is switched through the level
    // settings below.
    if (NavLinkComponent* link = NavLinkComponent::FromInstanceId(static_cast<InstanceId>(user)); link != nullptr) {
      link->SetActivated(activated);
      return;
    }
  }
  if (LevelNavigationMeshSettings* settings = GetLevelNavigationSettings(); settings != nullptr)
    settings->SetLinkActivated(anim->linkRef, activated);
}

void NavAgentComponent::CompleteOffMeshLink() {
  if (Agent() == nullptr) {
    ReportNotInCrowd("CompleteOffMeshLink");
    return;
  }
  Crowd()->CompleteOffMeshLink(crowdAgentIndex_);
}

// --- Queries with the agent's filter ---

int32_t NavAgentComponent::CalculatePath(const Vector3& target, NavPath& path) const {
  const CrowdAgent* agent = Agent();
  if (agent == nullptr) {
    ReportNotInCrowd("CalculatePath");
    return 0;
  }
  const NavigationMeshDataAsset* asset = GetLevelNavMeshData();
  if (asset == nullptr || !Finite(target)) return 0;
  // The path starts at the corridor's position, which lies on the mesh, and not at the transform,
  // which may be raised by the base offset or not follow the agent at all.
  return asset->CalculatePath(ToVector(agent->corridor.GetPos()), target, *Crowd()->GetAgentFilter(agent), path);
}

bool NavAgentComponent::FindClosestEdge(NavHit& hit) const {
  const CrowdAgent* agent = Agent();
  if (agent == nullptr) {
    ReportNotInCrowd("FindClosestEdge");
    return false;
  }
  const NavigationMeshDataAsset* asset = GetLevelNavMeshData();
  if (asset == nullptr) return false;
  return asset->FindClosestEdge(ToVector(agent->corridor.GetPos()), hit, *Crowd()->GetAgentFilter(agent));
}

bool NavAgentComponent::Raycast(const Vector3& target, NavHit& hit) const {
  const CrowdAgent* agent = Agent();
  if (agent == nullptr) {
    ReportNotInCrowd("Raycast");
    return false;
  }
  const NavigationMeshDataAsset* asset = GetLevelNavMeshData();
  if (asset == nullptr || !Finite(target)) return false;
  return asset->Raycast(ToVector(agent->corridor.GetPos()), target, hit, *Crowd()->GetAgentFilter(agent));
}

uint32_t NavAgentComponent::CurrentPolygonMask(const CrowdAgent& agent, int index) const {
  const NavigationQuery* query = Crowd()->GetQuery();
  if (query == nullptr) return 0;
  // On a link the link's own polygon counts as the one being stood on; otherwise it is the first
  // polygon of the corridor. A missing query, animation or polygon gives a mask of 0.
  if (agent.state == OnOffMeshLink) {
    const CrowdOffMeshAnim* anim = Crowd()->GetOffMeshAnimation(index);
    return anim != nullptr ? query->GetPolyFlags(anim->linkRef) : 0;
  }
  const NavPolyRef first = agent.corridor.GetFirstPoly();
  return first != 0 ? query->GetPolyFlags(first) : 0;
}

bool NavAgentComponent::SamplePathPosition(uint32_t areaMask, float maxDistance, NavHit& hit) const {
  // Walks the agent's corners in straight legs and casts a ray along each until maxDistance is
  // used up. True means something blocked the way; false means that the distance or the known
  // corners ran out first.
  const CrowdAgent* agent = Agent();
  if (agent == nullptr) {
    ReportNotInCrowd("SamplePathPosition");
    return false;
  }
  const NavigationMeshDataAsset* asset = GetLevelNavMeshData();
  if (asset == nullptr) return false;
  CrowdSimulation* crowd = Crowd();
  // The filter is a copy, so narrowing it leaves the agent's own untouched. The and-operation can
  // only remove areas, so the caller cannot open ground closed to the agent.
  NavQueryFilter filter = *crowd->GetAgentFilter(agent);
  filter.includeFlags &= areaMask;
  const int32_t mask = static_cast<int32_t>(CurrentPolygonMask(*agent, crowdAgentIndex_));
  // The negated comparison also catches a NaN distance. Nothing is walked then, and the agent's
  // own position is reported as no hit.
  if (agent->cornerCount <= 0 || !(maxDistance > 0.0f)) {
    hit = NavHit{ToVector(agent->npos), Vector3::Zero(), 0.0f, mask, 0};
    return false;
  }
  const NavigationQuery* query = crowd->GetQuery();
  const Vector3 position = ToVector(agent->corridor.GetPos());
  // When the narrowed filter excludes the polygon under the agent, the walk is blocked at once: a
  // hit at distance 0.
  if (query == nullptr || !query->IsPolyRefPassable(agent->corridor.GetFirstPoly(), &filter)) {
    hit = NavHit{position, Vector3::Zero(), 0.0f, mask, 1};
    return true;
  }
  Vector3 s = position;
  float walked = 0.0f;
  for (int i = 0; i < agent->cornerCount; ++i) {
    const Vector3 m = ToVector(&agent->cornerVerts[i * 3]);
    NavHit ray;
    // A block beyond the distance asked for does not count. With maxDistance 10 and 7 already
    // walked, a ray stopped after 4 would lie at 11 and is ignored here.
    if (asset->Raycast(s, m, ray, filter) && walked + ray.distance <= maxDistance) {
      hit = ray;
      hit.distance = walked + ray.distance;
      return true;
    }
    hit = ray;
    const float b = Distance(m, s);
    if (walked + b > maxDistance) {
      // The end point is interpolated on the leg that passes the limit: 7 walked, a leg of 5 and a
      // limit of 10 give t = 3 / 5, so the point lies 0.6 of the way to the corner.
      const float t = b > 0.0f ? (maxDistance - walked) / b : 0.0f;
      const Vector3 point(s.x + (m.x - s.x) * t, s.y + (m.y - s.y) * t, s.z + (m.z - s.z) * t);
      hit = NavHit{point, Vector3::Zero(), maxDistance, static_cast<int32_t>(query->GetPolyFlags(agent->cornerRefs[i])),
                   0};
      return false;
    }
    // The next leg starts at the corner just reached, and walked stays at or below maxDistance
    // because longer legs have already returned.
    s = m;
    walked += b;
  }
  return false;
}

void NavAgentComponent::SetAreaCost(int32_t index, float cost) {
  const CrowdAgent* agent = Agent();
  if (agent == nullptr) {
    ReportNotInCrowd("SetAreaCost");
    return;
  }
  if (index < 0 || index >= kAreaCount) {
    ReportError(FormatString(kNavAreaIndexText, "SetAreaCost", index).CStr(), 0, __FILE__, __LINE__, kReportError,
                GetInstanceId());
    return;
  }
  if (!IsUsableAreaCost(cost)) {
    ReportError(FormatString(kNavAreaCostRefusedText, "SetAreaCost", static_cast<double>(cost), index).CStr(), 0,
                __FILE__, __LINE__, kReportError, GetInstanceId());
    return;
  }
  // Writes into the filter the crowd holds for this agent. No replan is requested, unlike in the
  // manager's SetAreaCostForAllAgents, so the present path is not recalculated by this call.
  const_cast<NavQueryFilter*>(Crowd()->GetAgentFilter(agent))->areaCost[index] = cost;
}

float NavAgentComponent::GetAreaCost(int32_t index) const {
  const CrowdAgent* agent = Agent();
  if (agent == nullptr) {
    ReportNotInCrowd("GetAreaCost");
    // Accepted costs are at least 1, so 0 can be told apart from any cost SetAreaCost has stored.
    return 0.0f;
  }
  if (index < 0 || index >= kAreaCount) {
    ReportError(FormatString(kNavAreaIndexText, "GetAreaCost", index).CStr(), 0, __FILE__, __LINE__, kReportError,
                GetInstanceId());
    return 0.0f;
  }
  return Crowd()->GetAgentFilter(agent)->areaCost[index];
}

}  // namespace orrery
