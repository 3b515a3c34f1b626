// The live-session state of the server: at most one translation session per process.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.h"

namespace vx::pipeline {
class Pipeline;
}

namespace vx::server {

struct StatusResponse {
  bool IsRunning = false;
  std::string PipelineMode;
  std::string AudioSourceMode;
  int CacheHits = 0;
  int CacheMisses = 0;
  std::string DetectedGender;
};

class TranslationState {
 public:
  TranslationState();
  ~TranslationState();  // stops a session still running

  StatusResponse Status();
  bool SetMusicMode(bool enabled);
  // Starts the pipeline and keeps it; fails while updating or while a session runs. On failure
  // the pipeline is handed back untouched (never started) for the caller to dispose of.
  vx::Status StartPipeline(std::unique_ptr<pipeline::Pipeline>& p, const std::string& audioSourceMode);
  void StopPipeline();
  vx::Status StartSRT(const std::string& language, const std::string& url, const std::string& passphrase);
  vx::Status StopSRT(const std::string& language);
  std::vector<std::string> ActiveSRTLanguages();

  // The update route's side: accept an update only while idle.
  bool BeginUpdating();
  void EndUpdating();
  bool IsRunning();
  bool IsUpdating();

 private:
  // The running pipeline, shared with callers that work on it outside the lock.
  std::shared_ptr<pipeline::Pipeline> current();

  std::mutex mu;
  bool isRunning = false;
  bool isUpdating = false;
  std::string pipelineMode = "rti";
  std::string audioSourceMode;
  int cacheHits = 0;
  int cacheMisses = 0;
  std::string detectedGender = "UNKNOWN";
  std::shared_ptr<pipeline::Pipeline> pipeline;
};

}  // namespace vx::server
