#pragma once
// Hand-off of play-quality samples to the process's telemetry collector. Until this build has the
// collector, samples are only logged; tests install a sink of their own.

#include <passport/passport_req.h>

#include <functional>
#include <string>

namespace stream_session {

using PlayQosSink = std::function<void(const std::string& reportUrl, const passport::PlayQosReportData& sample)>;

// Hands one sample on (collector or test sink). Any thread.
void SubmitPlayQosSample(const std::string& reportUrl, const passport::PlayQosReportData& sample);

// Replaces the destination (tests); an empty sink restores the built-in one.
void SetPlayQosSinkForTest(PlayQosSink sink);

}  // namespace stream_session
