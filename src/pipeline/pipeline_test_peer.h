// The tests' way into a Pipeline: runs one stage step at a time, reads the targets and
// replaces the streamer factory and the monitor period. Included by the pipeline's tests only.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/pipeline.h"

namespace vx::pipeline {

struct PipelineTestPeer {
  Pipeline& p;

  const std::vector<std::unique_ptr<runtimeTarget>>& targets() const { return p.targets_; }
  runtimeTarget* findTarget(std::string_view language) { return p.findTarget(language); }
  // The session-wide settings the pipeline keeps beside its targets.
  const Config& config() const { return p.cfg; }
  // The segment queue (recognition's input); null before Start.
  SegmentQueue* segments() { return p.segQueue_.get(); }

  void setStreamerFactory(Pipeline::StreamerFactory f) { p.newStreamer_ = std::move(f); }
  void setMonitorPeriod(std::chrono::milliseconds d) { p.monitorPeriod_ = d; }

  void captureLoop(const Context& ctx, audio::BlockQueue& out) { p.captureLoop(ctx, out); }
  void handleSegment(Block audioSeg, SegmentQueue& out) { p.handleSegment(std::move(audioSeg), out); }
  void processSTT(std::unique_ptr<SegmentItem> item) { p.processSTT(std::move(item)); }
  void processTranslation(runtimeTarget& t, std::unique_ptr<SegmentItem> item) { p.processTranslation(t, std::move(item)); }
  void processTTS(runtimeTarget& t, std::unique_ptr<SegmentItem> item) { p.processTTS(t, std::move(item)); }
  void processOutput(runtimeTarget& t, outputItem item) { p.processOutput(t, std::move(item)); }
  void monitorLoop(const Context& ctx, SegmentQueue& segments) { p.monitorLoop(ctx, segments); }
};

}  // namespace vx::pipeline
