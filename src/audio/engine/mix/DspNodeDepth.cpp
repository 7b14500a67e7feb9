// Depth placement: a node's inputs sit one depth below their deepest
// reader, and each depth's nodes mix into that depth's buffer; the tick
// stamp marks everything upstream as read for a tick.
#include "audio/engine/mix/DspNodeDepth.h"

#include "audio/engine/mix/DspGraph.h"

namespace orrery {

// Moves a node's current buffer to its private buffer or its depth buffer.
void PointAtBuffer(DspNode* node) {
  if (node->privateBuffer != nullptr) {
    node->currentBuffer = DspGraph::Align(node->privateBuffer);
  } else if (node->graph != nullptr && node->depth >= 0) {
    float* buffer = node->graph->GetDepthBuffer(node->depth);
    if (buffer != nullptr) node->currentBuffer = buffer;
  }
}

namespace {

DspConnection* ConnectionOf(DspConnectionLink* link) { return link->owner; }

// One step of a depth placement: whether to go on to the node's inputs.
bool PlaceAtDepth(DspNode* node, int32_t depth, AudioResult* result) {
  *result = kAudioOk;
  if (node->graph != nullptr) node->graph->CountPlacement();
  if (node->outputCount >= 2 && depth < node->depth) return false;
  if (depth >= kDspGraphDepths) {
    if (node->graph != nullptr) node->graph->Report(kDspGraphEventTooDeep, node, nullptr);
    *result = kAudioRefused;
    return false;
  }
  node->depth = static_cast<int16_t>(depth);
  if (node->privateBuffer == nullptr && node->graph != nullptr) {
    float* buffer = nullptr;
    *result = node->graph->EnsureDepthBuffer(depth, &buffer);
    if (*result != kAudioOk) return false;
  }
  return true;
}

// Places the inputs below `start` path by path, walking below a node the
// first time and again each time its depth grows. Used only where the graph
// holds a loop (linked without the loop check): depths stop at 128, which
// bounds it. Nodes the ordered placement finished carry a count of -1.
AudioResult PlaceAlongPaths(DspNode* start, DspGraph* graph, uint32_t mark) {
  graph->ClearStack();
  if (!graph->Push(start)) return kAudioOutOfMemory;
  while (DspGraph::Frame* top = graph->Top()) {
    DspNode* node = top->node;
    if (top->next == &node->inputs) {
      PointAtBuffer(node);
      graph->Pop();
      continue;
    }
    DspConnectionLink* link = top->next;
    top->next = link->next;
    DspNode* input = ConnectionOf(link)->GetInputNode();
    if (input == nullptr) continue;
    AudioResult ignored = kAudioOk;
    const int16_t before = input->depth;
    if (!PlaceAtDepth(input, node->depth + 1, &ignored)) continue;
    const bool unwalked = input->walkMark == mark && input->walkCount >= 0;
    if (input->depth == before && !unwalked) continue;
    input->walkCount = -1;
    if (!graph->Push(input)) {
      graph->ClearStack();
      return kAudioOutOfMemory;
    }
  }
  return kAudioOk;
}

}  // namespace

AudioResult DspNode::SetDepth(int32_t newDepth) {
  AudioResult result = kAudioOk;
  if (!PlaceAtDepth(this, newDepth, &result)) return result;
  if (graph == nullptr) return kAudioOk;
  // Inputs go one below their reader, and a node with several readers
  // below the deepest. Placing path by path would place a shared node (and
  // everything below it) again for every reader that deepens it; instead
  // every upstream node is placed once, after all its readers inside the
  // walk were placed: first the upstream nodes are found and each counts
  // its readers among them, then nodes are taken in reader-before-input
  // order. Both walks keep their own stack.
  const uint32_t mark = graph->NextWalkMark();
  walkMark = mark;
  walkCount = 0;
  walkStartDepth = depth;
  int32_t found = 1;
  graph->ClearStack();
  if (!graph->Push(this)) return kAudioOutOfMemory;
  while (DspGraph::Frame* top = graph->Top()) {
    DspNode* node = top->node;
    if (top->next == &node->inputs) {
      graph->Pop();
      continue;
    }
    DspConnectionLink* link = top->next;
    top->next = link->next;
    DspNode* input = ConnectionOf(link)->GetInputNode();
    if (input == nullptr) continue;
    if (input->walkMark != mark) {
      input->walkMark = mark;
      input->walkCount = 0;
      input->walkStartDepth = input->depth;
      ++found;
      if (!graph->Push(input)) {
        graph->ClearStack();
        return kAudioOutOfMemory;
      }
    }
    ++input->walkCount;
  }

  int32_t placed = 0;
  graph->ClearStack();
  if (!graph->Push(this)) return kAudioOutOfMemory;
  while (DspGraph::Frame* top = graph->Top()) {
    DspNode* node = top->node;
    graph->Pop();
    ++placed;
    node->walkCount = -1;
    // Below a node whose depth stayed the same everything is placed already.
    const bool moved = node == this || node->depth != node->walkStartDepth;
    if (moved) PointAtBuffer(node);
    for (DspConnectionLink* link = node->inputs.next; link != &node->inputs; link = link->next) {
      DspNode* input = ConnectionOf(link)->GetInputNode();
      if (input == nullptr || input->walkMark != mark) continue;
      if (moved) {
        AudioResult ignored = kAudioOk;
        PlaceAtDepth(input, node->depth + 1, &ignored);
      }
      if (--input->walkCount == 0 && input != this && !graph->Push(input)) {
        graph->ClearStack();
        return kAudioOutOfMemory;
      }
    }
  }
  // A loop keeps its nodes' counts above zero: those are placed path by path.
  if (placed < found) return PlaceAlongPaths(this, graph, mark);
  return kAudioOk;
}

AudioResult DspNode::SetTickStamp(uint32_t tick) {
  lastTick = tick;
  if (graph == nullptr) return kAudioOk;
  const uint32_t mark = graph->NextWalkMark();
  walkMark = mark;
  graph->ClearStack();
  if (!graph->Push(this)) return kAudioOutOfMemory;
  while (DspGraph::Frame* top = graph->Top()) {
    if (top->next == &top->node->inputs) {
      graph->Pop();
      continue;
    }
    DspConnectionLink* link = top->next;
    top->next = link->next;
    DspNode* input = ConnectionOf(link)->GetInputNode();
    if (input == nullptr || input->walkMark == mark) continue;
    input->walkMark = mark;
    input->lastTick = tick;
    if (!graph->Push(input)) {
      graph->ClearStack();
      return kAudioOutOfMemory;
    }
  }
  return kAudioOk;
}

}  // namespace orrery
