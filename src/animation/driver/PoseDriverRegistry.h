// The pose drivers the frame tick updates, in two lists: drivers that
// update in the fixed-step loop and drivers that update once per frame. A
// driver adds and removes itself; removal moves the last entry into the
// freed place. Created by the pose driver's class start-up hook, destroyed
// by its clean-up hook. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

namespace orrery {

class PoseDriverComponent;

class PoseDriverRegistry {
 public:
  // Adds the driver to one list (taking it out of the other first).
  void Add(PoseDriverComponent& driver, bool fixedStep);
  // Takes the driver out of both lists.
  void Remove(PoseDriverComponent& driver);
  const std::vector<PoseDriverComponent*>& FrameList() const { return frame_; }
  const std::vector<PoseDriverComponent*>& FixedList() const { return fixed_; }

  // The four passes of the frame tick: each list advances and then, after
  // the clip players (and in the fixed step physics), evaluates. Nothing
  // runs for an empty list or a delta time of 0, except that the frame's
  // evaluation of no time poses the drivers of both lists that came into
  // view since they were last evaluated.
  void AdvanceFixed(float dt);
  void EvaluateFixed(float dt);
  void AdvanceFrame(float dt);
  void EvaluateFrame(float dt);

 private:
  static void Run(const std::vector<PoseDriverComponent*>& list, float dt, bool advance, bool evaluate);

  std::vector<PoseDriverComponent*> frame_;
  std::vector<PoseDriverComponent*> fixed_;
};

void CreatePoseDriverRegistry();
void DestroyPoseDriverRegistry();
// Null before the pose driver class starts up and after it is cleaned up.
PoseDriverRegistry* GetPoseDriverRegistry();

}  // namespace orrery
