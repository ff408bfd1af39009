#pragma once
// The process-wide camera and microphone lists: built once from the sources, read without a lock
// afterwards. Also the lookup that finds a listed device again for a capture object.

#include "device_source.h"

#include <memory>
#include <string>
#include <vector>

namespace capture::detail {

// Builds the lists on the first call (concurrent first callers wait) and reads one of them.
void GetDeviceList(bool audio, unsigned int& count, stCaptureDeviceInfo** list);
// The list of a class as built, without building it: empty before the first GetDeviceList.
const std::vector<stCaptureDeviceInfo>& BuiltDeviceList(bool audio);
// Chooses the synthetic devices; -1 once the lists are built.
int SelectSyntheticDevices(const SyntheticDeviceSet& devices);
// A new pass over the devices of the class: opens the one whose display name and unique friendly
// name are the record's. Null (after a message) when there is none.
std::unique_ptr<IDeviceStream> OpenListedDevice(bool audio, const stCaptureDeviceInfo& device);

// The capture kind of a subtype; CAPTURE_TYPE_NONE when capture does not offer it.
emCAPTURE_TYPE CaptureTypeOf(const GUID& subtype);
// "{32595559-0000-0010-8000-00AA00389B71}".
std::string GuidString(const GUID& guid);
// Makes name unique among seen ("_" and the class's counter, which then goes up), and adds it.
void MakeUniqueName(std::string& name, std::vector<std::string>& seen, int& counter);

// Tests: forget the lists and use these sources for the next build (null: the machine's own).
void ResetDeviceListsForTest(std::unique_ptr<IDeviceSource> cameras, std::unique_ptr<IDeviceSource> microphones);

} // namespace capture::detail
