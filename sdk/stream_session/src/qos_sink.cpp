/*
 * Passes a play-quality sample to the installed sink if one is set, else to the telemetry
 * collector, or to a debug log line in builds without it.
 */
#include "qos_sink.h"

#include "ss_log.h"

#include <mutex>

#ifdef STREAM_SESSION_WITH_TELEMETRY
#include <telemetry/telemetry_interface.h>
#endif

namespace stream_session {

namespace {

std::mutex& SinkMutex() {
  static std::mutex m;
  return m;
}

PlayQosSink& Sink() {
  static PlayQosSink sink;  // guarded by SinkMutex()
  return sink;
}

}  // namespace

void SubmitPlayQosSample(const std::string& reportUrl, const passport::PlayQosReportData& sample) {
  PlayQosSink sink;
  {
    // Copying under the lock and calling after it lets a sink call SetPlayQosSinkForTest itself
    // without deadlocking on this non-recursive mutex.
    std::lock_guard<std::mutex> lock(SinkMutex());
    sink = Sink();
  }
  if (sink) {
    sink(reportUrl, sample);
    return;
  }
#ifdef STREAM_SESSION_WITH_TELEMETRY
  // A null collector instance means the sample is dropped.
  if (auto collector = telemetry::ITelemetry::GetCollectInstance()) {
    collector->PlayQosReport(reportUrl.c_str(), sample);
  }
#else
  SS_LOGD("[%s]play qos sample fps[%d] bitrate[%d] delay[%d] (no collector in this build)",
          sample.instanceNo.c_str(), sample.fps, sample.bitrate, sample.netDelay);
#endif
}

void SetPlayQosSinkForTest(PlayQosSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  Sink() = std::move(sink);
}

}  // namespace stream_session
