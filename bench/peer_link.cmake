# peer_link against the sim's WebRTC sender on loopback (the sender's source is compiled in).
if(TARGET peer_link AND TARGET PkgConfig::SIM_RTC_GST)
  sdk_bench(bench_peer_link
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_peer_link.cpp
            ${CMAKE_SOURCE_DIR}/sdk/peer_link/tests/rtc_relay.cpp
            ${CMAKE_SOURCE_DIR}/sdk/peer_link/tests/rtp_wire_tap.cpp
            ${CMAKE_SOURCE_DIR}/sim/src/rtc_sender.cpp
            ${CMAKE_SOURCE_DIR}/sim/src/private_network.cpp
    LIBS peer_link base PkgConfig::SIM_RTC_GST -l:libgstwebrtc-1.0.so.0)
  target_include_directories(bench_peer_link PRIVATE
    ${CMAKE_SOURCE_DIR}/sdk/peer_link/tests ${CMAKE_SOURCE_DIR}/sim/include ${CMAKE_SOURCE_DIR}/sim/src)
endif()
