// Video decoding cost, side by side in one run on one clip: a 720x1280 30 fps H.264 stream of about
// 3 Mbit/s (FFmpeg's "testsrc2" with moving grain, x264 "veryfast", zero latency, no B-frames).
//   1. the codec's decode to I420 on one thread, against `ffmpeg -threads 1 -i clip -f null -`;
//   2. decode plus conversion to BGRA at 720x1280 and at the 240x426 preview size, per picture, with
//      the share of the time spent in the conversion.
// Usage: bench_codec [seconds of clip, default 10] [runs, default 5]. Prints a table; the best run of
// each counts. The clip is made afresh in a scratch folder removed at the end.

#include "bench_figures.h"
#include "scratch_dir.h"

#include <codec/codec_interface.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

using namespace codec_interface;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<std::vector<uint8_t>> ReadAccessUnits(const std::string& path) {
  std::vector<std::vector<uint8_t>> units;
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return units;
  avformat_find_stream_info(ctx, nullptr);
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(ctx, pkt) == 0) {
    units.emplace_back(pkt->data, pkt->data + pkt->size);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&ctx);
  return units;
}

// Seconds to decode every unit once with a fresh decoder; -1 on a failure.
double DecodeAll(const std::vector<std::vector<uint8_t>>& units, PixelFormat format, int w, int h, int* pictures) {
  auto decoder = ICodecInterface::Create(AV_CODEC_TYPE_H264DEC);
  VideoCodecParam p;
  std::memset(&p, 0, sizeof(p));
  p.ePixelFormat = format;
  p.dstWidth = w;
  p.dstHeight = h;
  p.keepAspect = 1;
  if (decoder->Init(AV_CODEC_TYPE_H264DEC, &p) != 0) return -1;
  int n = 0;
  const auto start = Clock::now();
  for (const auto& unit : units) {
    CVideoDecodeOutParam out;
    const int r = decoder->Decode(unit.data(), static_cast<int>(unit.size()), &out);
    if (r < 0) return -1;
    n += r;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  *pictures = n;
  return seconds;
}

// FFmpeg's own decoding time of the clip on one thread: its "-benchmark" real time (without the
// program's start), and the whole run as seen from here.
bool FfmpegTime(const std::string& clip, double* rtime, double* wall) {
  const std::string log = clip + ".ffmpeg.txt";
  const std::string cmd = "ffmpeg -hide_banner -nostdin -benchmark -threads 1 -i '" + clip + "' -f null - 2> '" + log + "'";
  const auto start = Clock::now();
  if (std::system(cmd.c_str()) != 0) return false;
  *wall = std::chrono::duration<double>(Clock::now() - start).count();
  FILE* f = std::fopen(log.c_str(), "r");
  if (f == nullptr) return false;
  char line[512];
  bool found = false;
  while (std::fgets(line, sizeof(line), f) != nullptr) {
    const char* at = std::strstr(line, "rtime=");
    if (at != nullptr) found = std::sscanf(at, "rtime=%lfs", rtime) == 1;
  }
  std::fclose(f);
  return found;
}

std::string Load() {
  FILE* f = std::fopen("/proc/loadavg", "r");
  char text[128] = {0};
  if (f != nullptr) {
    if (std::fgets(text, sizeof(text), f) == nullptr) text[0] = '\0';
    std::fclose(f);
  }
  std::string s(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

} // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string dir = bench_util::ScratchDir("bench_codec_");
  if (dir.empty()) {
    std::fprintf(stderr, "could not make a scratch folder\n");
    return 1;
  }
  const std::string clip = dir + "/clip_720x1280_30fps_" + std::to_string(seconds) + "s.h264";
  if (!std::filesystem::exists(clip)) {
    const std::string make = "ffmpeg -hide_banner -nostdin -v error -f lavfi -i testsrc2=size=720x1280:rate=30 -t " +
                             std::to_string(seconds) +
                             " -vf noise=alls=12:allf=t -c:v libx264 -preset veryfast -tune zerolatency -bf 0 -g 60 "
                             "-b:v 3M -maxrate 3M -bufsize 3M -pix_fmt yuv420p -y '" + clip + "'";
    if (std::system(make.c_str()) != 0) {
      std::fprintf(stderr, "could not make the clip with ffmpeg\n");
      return 1;
    }
  }
  const auto units = ReadAccessUnits(clip);
  if (units.empty()) {
    std::fprintf(stderr, "could not read the clip\n");
    return 1;
  }
  size_t bytes = 0;
  for (const auto& u : units) bytes += u.size();
  const double mbits = bytes * 8.0 / 1e6 / (units.size() / 30.0);
  std::printf("clip: %zu pictures, 720x1280, 30 fps, %.2f Mbit/s, H.264 (x264 veryfast, zero latency)\n",
              units.size(), mbits);
  std::printf("load before: %s\n", Load().c_str());

  struct Row {
    const char* name;
    PixelFormat format;
    int w, h;
    double best = 1e9;
    int pictures = 0;
  } rows[] = {{"codec decode to I420", PIX_FMT_YUV420P, 0, 0},
              {"codec decode + BGRA 720x1280", PIX_FMT_BGRA, 0, 0},
              {"codec decode + BGRA 240x426", PIX_FMT_BGRA, 240, 426}};
  double ffBest = 1e9, ffWallBest = 1e9;
  // The runs interleave the two sides so that a change of load falls on both.
  for (int run = 0; run < runs; ++run) {
    double rtime = 0, wall = 0;
    if (FfmpegTime(clip, &rtime, &wall)) {
      ffBest = std::min(ffBest, rtime);
      ffWallBest = std::min(ffWallBest, wall);
    }
    for (auto& row : rows) {
      int n = 0;
      const double t = DecodeAll(units, row.format, row.w, row.h, &n);
      if (t < 0) {
        std::fprintf(stderr, "%s failed\n", row.name);
        return 1;
      }
      row.best = std::min(row.best, t);
      row.pictures = n;
    }
  }
  const double perI420 = rows[0].best / rows[0].pictures * 1e3;
  std::printf("\n%-34s %10s %12s %10s\n", "", "total s", "ms/picture", "vs ffmpeg");
  std::printf("%-34s %10.3f %12.3f %10s\n", "ffmpeg -threads 1 -f null (rtime)", ffBest, ffBest / units.size() * 1e3,
              "1.00");
  std::printf("%-34s %10.3f %12s %10s\n", "ffmpeg whole process (wall)", ffWallBest, "", "");
  for (const auto& row : rows) {
    const double per = row.best / row.pictures * 1e3;
    std::printf("%-34s %10.3f %12.3f %10.2f", row.name, row.best, per, row.best / ffBest);
    if (row.format == PIX_FMT_BGRA) std::printf("   conversion %.0f%%", 100.0 * (per - perI420) / per);
    std::printf("\n");
  }
  // The figures in the line form scripts/bench.sh collects (bench_figures.h).
  bench_fig::PrintFigure(std::cout, "decode to I420 / ffmpeg -threads 1", "1.15x",
                         ffBest < 1e9 ? bench_fig::Number(rows[0].best / ffBest) + "x" : "failed");
  for (const auto& row : rows)
    bench_fig::PrintFigure(std::cout, std::string(row.name) + " per picture", "-",
                           bench_fig::Number(row.best / row.pictures * 1e3) + " ms");
  std::printf("\nload after: %s\n", Load().c_str());
  return 0;
}
