# The WebRTC sending peer of the stand-in cloud phone: GStreamer webrtcbin. The webrtc library of
# gst-plugins-bad is linked by its run-time name (see src/rtc_gst_webrtc.h). The imported target is
# global so that peer_link's end-to-end tests can build the sender too.
pkg_check_modules(SIM_RTC_GST REQUIRED IMPORTED_TARGET GLOBAL gstreamer-1.0 gstreamer-sdp-1.0 gstreamer-rtp-1.0)
target_link_libraries(simsvc PUBLIC PkgConfig::SIM_RTC_GST -l:libgstwebrtc-1.0.so.0)
target_compile_definitions(simsvc PRIVATE GST_USE_UNSTABLE_API)
