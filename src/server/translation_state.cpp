/*
 * Holds the process's one translation session under a single mutex: the running and updating
 * flags, the status figures, and a shared pointer to the running pipeline. StartPipeline refuses
 * while updating or running, and BeginUpdating refuses while running or already updating, so a
 * session and an update never overlap. Calls on the pipeline take a reference under the lock and
 * run outside it. A slow pipeline call therefore does not block status queries, and a concurrent
 * StopPipeline cannot destroy the pipeline under the caller.
 */
#include "server/translation_state.h"

#include "pipeline/pipeline.h"

namespace vx::server {

TranslationState::TranslationState() = default;

TranslationState::~TranslationState() { StopPipeline(); }

StatusResponse TranslationState::Status() {
  std::lock_guard l(mu);
  return StatusResponse{isRunning, pipelineMode, audioSourceMode, cacheHits, cacheMisses, detectedGender};
}

std::shared_ptr<pipeline::Pipeline> TranslationState::current() {
  std::lock_guard l(mu);
  return pipeline;
}

// With no session running, the request is ignored and enabled is still returned.
bool TranslationState::SetMusicMode(bool enabled) {
  if (auto p = current()) p->SetMusicMode(enabled);
  return enabled;
}

vx::Status TranslationState::StartPipeline(std::unique_ptr<pipeline::Pipeline>& p, const std::string& mode) {
  std::lock_guard l(mu);
  if (isUpdating) return Fail("app is restarting to install an update");
  if (isRunning) return Fail("a translation session is already running");
  // Start runs under the lock and before ownership moves. A refused call returns before this
  // point, so p stays with the caller, never started.
  p->Start();
  pipeline = std::move(p);
  isRunning = true;
  audioSourceMode = mode;
  return {};
}

void TranslationState::StopPipeline() {
  std::shared_ptr<pipeline::Pipeline> p;
  {
    std::lock_guard l(mu);
    p = std::move(pipeline);
    pipeline.reset();
    isRunning = false;
  }
  // Request threads working on the pipeline hold their own reference; the last one to let go
  // destroys it. Stop runs once, here, outside the lock.
  if (p) p->Stop();
}

vx::Status TranslationState::StartSRT(const std::string& language, const std::string& url, const std::string& passphrase) {
  auto p = current();
  // current() may return null between sessions, so the SRT calls fail with a message instead of
  // dereferencing it.
  if (!p) return Fail("no translation session is running");
  return p->StartSRT(language, url, passphrase);
}

vx::Status TranslationState::StopSRT(const std::string& language) {
  auto p = current();
  if (!p) return Fail("no translation session is running");
  return p->StopSRT(language);
}

std::vector<std::string> TranslationState::ActiveSRTLanguages() {
  auto p = current();
  if (!p) return {};
  return p->ActiveSRTLanguages();
}

// This takes the same lock as StartPipeline, so a session start and an update cannot both pass
// their checks.
bool TranslationState::BeginUpdating() {
  std::lock_guard l(mu);
  if (isRunning || isUpdating) return false;
  isUpdating = true;
  return true;
}

void TranslationState::EndUpdating() {
  std::lock_guard l(mu);
  isUpdating = false;
}

bool TranslationState::IsRunning() {
  std::lock_guard l(mu);
  return isRunning;
}

bool TranslationState::IsUpdating() {
  std::lock_guard l(mu);
  return isUpdating;
}

}  // namespace vx::server
