// The preview grid's start and stop work: when the grid changes page or layout, many phones'
// streams are started, resumed, paused or stopped at once, and each call on a session object may
// block, so a coordinating job runs one detached thread per batch, waits for them all and then
// tells the main window. A newer layout (the generation counter moved on) makes older batches stop
// at their next entry and their job send nothing.
//
// The batch threads reach the generation through the shared counter only, never through the main
// window, which may be closed by the time they look.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PadControl;

// One phone of a batch.
struct PreviewSwitchEntry {
  std::shared_ptr<PadControl> control;  // may be empty (skipped)
  bool show = false;   // the phone is on the shown page
  bool start = false;  // start the stream before pausing it
  bool keep = false;   // keep the stream connected while off the page
};

// What a batch does to a session object (tests give fakes).
struct PreviewSessionOps {
  std::function<bool(PadControl&)> isPaused;
  std::function<void(PadControl&)> resume;  // resume with the stream kept paused
  std::function<void(PadControl&)> start;
  std::function<void(PadControl&)> pause;
  std::function<void(PadControl&)> stop;
  std::function<bool(PadControl&)> isOpenInWindow;
  // The session object's own operations.
  static PreviewSessionOps Default();
};

struct PreviewJob {
  std::vector<std::vector<PreviewSwitchEntry>> batches;
  // The layout's generation the batches were made for; none: never out of date.
  std::optional<uint64_t> generation;
  // The main window's generation counter, shared with every job.
  std::shared_ptr<std::atomic<uint64_t>> generationCounter;
  // The per-user "sync_page_device" setting when the job was made.
  bool syncPageDevice = false;
  // Sends WM_MAINFORM_PREVIEW_DONE to the main window (synchronously; 0 once it is gone).
  std::function<void()> done;
  PreviewSessionOps ops = PreviewSessionOps::Default();
  // Starts fn on a new detached thread; false when no thread could be made.
  std::function<bool(std::function<void()>)> startThread;
};

// The coordinator: runs on the worker thread it is handed to and returns once every batch it
// started is done and has let go of its session objects and of the job's operations (batches
// whose thread could not start count as done). Sends `done` when the generation is still current.
void run_preview_job(PreviewJob job);

// The default of PreviewJob::startThread.
bool start_detached_thread(std::function<void()> fn);
