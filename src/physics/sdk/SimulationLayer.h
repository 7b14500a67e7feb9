// The simulation layer: the rigid-body engine the physics components are
// written against (an engine object with numbered parameters, scenes,
// actors, shapes, materials and reports), built on Bullet 3. Only the
// layer's own sources include Bullet; components, the physics world and the
// tests see the classes below.
//
// How the layer maps onto Bullet
// ------------------------------
// | Here                                | Bullet                                                        |
// |-------------------------------------|---------------------------------------------------------------|
// | SimEngine (version word, allocator, | no engine object: the engine owns the scenes, the numbered    |
// |  output stream, descriptor)         | parameters and the process-wide hooks; the allocator becomes  |
// |                                     | btAlignedAllocSetCustom(Aligned) (first engine of the         |
// |                                     | process); the descriptor's words size a hardware accelerator  |
// |                                     | and are only kept                                              |
// | SimScene                            | btDiscreteDynamicsWorld over btDbvtBroadphase,                 |
// |                                     | btCollisionDispatcher, btSequentialImpulseConstraintSolver     |
// | scene gravity                       | btDiscreteDynamicsWorld::setGravity                            |
// | timing kVariable / kFixed           | stepSimulation(dt, 0) / stepSimulation(dt, maxSubSteps,        |
// |                                     | maxTimestep)                                                   |
// | Simulate(0)                         | no step: the collision pass alone refreshes contacts and      |
// |                                     | reports, so a zero (or refused: NaN, infinite, negative) time  |
// |                                     | step never reaches Bullet's solver                             |
// | Simulate + FetchResults             | Bullet steps synchronously inside FetchResults; the reports   |
// |                                     | run there, after the step                                      |
// | actor, static                       | btCollisionObject (CF_STATIC_OBJECT)                           |
// | actor, dynamic / kinematic          | btRigidBody (kinematic: CF_KINEMATIC_OBJECT, mass 0 for       |
// |                                     | Bullet, moved by setting its transform)                        |
// | actor's shapes                      | one shape at the mass frame is the body's shape; several, or  |
// |                                     | one at an offset, a btCompoundShape; none, btEmptyShape       |
// | actor pose vs mass frame            | Bullet bodies sit at their centre of mass: body transform =   |
// |                                     | actor pose x mass local pose, children are placed relative to |
// |                                     | the mass frame                                                 |
// | trigger shape                       | a btCollisionObject of its own with CF_NO_CONTACT_RESPONSE,   |
// |                                     | following its actor before every internal step               |
// | shape kinds box / sphere / capsule  | btBoxShape / btSphereShape / btCapsuleShape (y axis) /        |
// |  / plane                            | btStaticPlaneShape (static actors only)                        |
// | shape group (0..31) and the group   | broadphase proxy group = bits of the object's layers, mask =  |
// |  collision flags                    | their rows of the scene's 32 x 32 matrix; a filter callback   |
// |                                     | adds the rules below; compound children are filtered one by   |
// |                                     | one (gCompound(Compound)ChildShapePairCallback). A matrix      |
// |                                     | change refreshes every proxy                                   |
// | static vs static, kinematic vs      | filtered out (no pair); trigger vs trigger too                 |
// |  static, an actor vs itself         |                                                               |
// | shape pair flag 1 (ignore)          | the same filter, per shape pair                               |
// | actor flag: disable collision /     | no proxy pairs / CF_NO_CONTACT_RESPONSE                        |
// |  disable response                   |                                                               |
// | materials (per scene, index 0 the   | cp.m_combinedFriction / m_combinedRestitution written by      |
// |  default) and combine modes         | gContactAddedCallback for objects with a shape of another     |
// |                                     | material (CF_CUSTOM_MATERIAL_CALLBACK); the larger mode of    |
// |                                     | the two wins. Objects all of material 0 carry the square root |
// |                                     | of material 0 combined with itself as their own friction and  |
// |                                     | restitution, so Bullet's product gives the same value without |
// |                                     | the callback                                                   |
// | static and dynamic friction         | Bullet has one friction coefficient per contact: the          |
// |                                     | combined dynamic friction. Static friction is kept and read   |
// |                                     | back but does not act                                          |
// | anisotropic friction                | kept and read back; not applied (Bullet's anisotropic        |
// |                                     | friction scales per object, not per material direction)        |
// | restitution                         | clamped to [0, 1]; Bullet's solver bounces by it (at the     |
// |                                     | player's 20 ms step a drop rebounds to e^2 of its height;     |
// |                                     | much shorter steps bounce lower: Bullet's speculative         |
// |                                     | contacts take the last gap off the bounce)                     |
// | a material without friction         | Bullet lets boxes resting on it jitter and sink slowly: the   |
// |                                     | scenes' default material has friction                          |
// | parameter 1, contact offset         | distance up to which a manifold point counts as touching for  |
// |                                     | contact reports; collision margins stay Bullet's (inside the  |
// |                                     | shapes, they change no size)                                   |
// | parameters 2 and 3, sleep speeds    | btRigidBody::setSleepingThresholds(sqrt(p2), sqrt(p3)) of    |
// |  (squared)                          | bodies that follow the defaults, also when changed later      |
// | parameter 4, bounce threshold       | btContactSolverInfo::m_restitutionVelocityThreshold = -p4     |
// |  (negated)                          | (at least 0), in every scene                                   |
// | parameter 7, max angular speed      | Bullet has none: the layer clamps angular velocities before  |
// |                                     | every internal step                                            |
// | parameter 8, continuous collision   | btRigidBody::setCcdMotionThreshold / setCcdSweptSphereRadius  |
// |                                     | for bodies that ask for it; 73 and 98 are only kept            |
// | linear and angular damping          | Bullet's damping is a per-second factor clamped to [0, 1]:   |
// |                                     | the layer keeps Bullet's at 0 and applies                     |
// |                                     | v *= max(0, 1 - damping x dt) before every internal step       |
// | solver iterations (per actor)       | Bullet has one count per world: the largest count of the      |
// |                                     | scene's dynamic actors                                         |
// | body flags: gravity off, frozen     | BT_DISABLE_WORLD_GRAVITY with zero body gravity; linear and   |
// |  axes, kinematic                    | angular factors; CF_KINEMATIC_OBJECT + DISABLE_DEACTIVATION   |
// | sleeping, wake up                   | activation states ISLAND_SLEEPING / ACTIVE_TAG; the delay     |
// |                                     | before sleep is Bullet's process-wide gDeactivationTime, set  |
// |                                     | once to kSimSleepDelaySeconds                                  |
// | force modes                         | applyCentralForce/Impulse (at a point: applyForce/Impulse);   |
// |                                     | velocity changes and accelerations are scaled by the mass     |
// |                                     | (torques by the inertia tensor); the smooth forms act at once |
// | contact report (per actor pair)     | the dispatcher's manifolds after the step, grouped by actor   |
// |                                     | pair; started / ended by comparing with the previous step;    |
// |                                     | forces = applied impulses / dt. Pairs whose bodies all sleep  |
// |                                     | keep their state without reports                               |
// | trigger report                      | manifolds of the trigger objects (points at separation <= 0), |
// |                                     | compared with the previous step                                |
// | actor groups and their pair flags   | the layer's own table: which contact events a pair reports   |
// | an actor's linear sweep             | btCollisionWorld::convexSweepTest per solid shape (its world  |
// |                                     | pose moved by the motion); hits filtered by the layer's rules |
// |                                     | and merged per shape hit                                       |
// | joint break limits                  | Bullet's breaking threshold left infinite; the scene's solver |
// |                                     | (a btSequentialImpulseConstraintSolver) sums each joint's     |
// |                                     | linear and angular row impulses after every solve and breaks  |
// |                                     | it past its max force or max torque (SimJoint.cpp)            |
// | counts of a scene                   | actors, joints and cloths the layer holds                      |
// | cloth                               | btSoftBody stepped by the layer (SimCloth.h), with collision,  |
// |                                     | attachments and tearing of its own                             |
// | heightfield (SimHeightfield.h)      | the layer's copy of the grid's 32-bit sample words and their   |
// |                                     | 16-bit heights, the short height data a                        |
// |                                     | btHeightfieldTerrainShape reads in place (row r, column c at   |
// |                                     | r x columns + c); created, reloaded, region-replaced and       |
// |                                     | released through the engine, never under a shape made from it  |
// | heightfield shape (kHeightfield;    | btHeightfieldTerrainShape over the heightfield's 16-bit        |
// |  static actors and kinematic bodies | heights in place (width = columns, length = rows, up axis 2,   |
// |  only, as triangle meshes)          | flipped quad edges and winding, local scaling (column scale,   |
// |                                     | row scale, 1)); a turn and an offset undo Bullet's centring    |
// |                                     | (on a static actor whose only solid shape it is, the actor's   |
// |                                     | object stands at them; elsewhere a one-child btCompoundShape   |
// |                                     | holds it): sample (r, c)                                        |
// |                                     | with height h lies at (r x rowScale, h x heightScale,          |
// |                                     | c x columnScale) from the shape's origin. Each cell is split   |
// |                                     | along its (r, c)-(r + 1, c + 1) diagonal, as the terrain's     |
// |                                     | interpolation and strips. A region edit is read at once; one   |
// |                                     | that moves the height range, and a reload, make the Bullet     |
// |                                     | shape again (re-centred, never over a freed array). Ray hits   |
// |                                     | name the triangle (2 x (r x (columns - 1) + c), + 1 for the    |
// |                                     | cell's second triangle)                                         |
// | heightfield contact material        | the shape's own material (the collider's) when it is not 0;    |
// |  (our rule)                         | otherwise the material index high bits with the low 7 bits     |
// |                                     | the sample word of the cell under the contact point carries    |
// |                                     | for its triangle (bits 16-22, 24-30 for the second), i.e. the  |
// |                                     | terrain's surface material. Heightfield objects always use the |
// |                                     | material callback                                               |
// | static actors' shapes changed or    | the bodies asleep on them are woken (Bullet would leave them   |
// |  released                           | hanging where the old shapes were)                              |
// | heightfield internal edges (ours)   | a new contact on an edge or corner of the grid's triangles   |
// |                                     | where they lie in one plane or bend upwards takes the nearest |
// |                                     | meeting triangle's normal, its depth and points found again   |
// |                                     | from the other body's support point (Bullet tests each        |
// |                                     | triangle alone: a ball pressing into level ground meets the   |
// |                                     | neighbours' edges, whose leaning normals roll it away); on    |
// |                                     | ridges and peaks Bullet's normal stays while it lies between  |
// |                                     | the meeting triangles' normals                                 |
// | heightfield hole material           | kept and read back; no triangle is removed (no sample is a    |
// |                                     | hole)                                                           |
// | shape flags the layer does not know | kept and read back (heightfields' 0x120008 too); no effect     |
// | scene test seam RefuseActorsAfter   | the scene refuses creations past a count, as an invalid        |
// |                                     | descriptor is refused                                           |
//
// Threads: a scene is used by one thread at a time (scenes are
// independent, so several scenes may step on several threads); the engine's
// parameters and scene list belong to the main thread.
//
// Each class of the layer has a header of its own (SimEngine.h, SimScene.h,
// SimActor.h, SimShape.h, SimMaterial.h, SimJoint.h, SimTriangleMesh.h,
// SimConvexMesh.h, SimHeightfield.h, SimStepHook.h; cloth, characters and
// wheels in SimCloth.h, SimCharacter.h and SimWheel.h); this header brings
// in the core ones.
#pragma once

#include "physics/sdk/SimActor.h"
#include "physics/sdk/SimConvexMesh.h"
#include "physics/sdk/SimDeclarations.h"
#include "physics/sdk/SimEngine.h"
#include "physics/sdk/SimHeightfield.h"
#include "physics/sdk/SimJoint.h"
#include "physics/sdk/SimMaterial.h"
#include "physics/sdk/SimScene.h"
#include "physics/sdk/SimShape.h"
#include "physics/sdk/SimStepHook.h"
#include "physics/sdk/SimTriangleMesh.h"
#include "physics/sdk/SimTypes.h"
