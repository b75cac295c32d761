// The local request handler per catalogue entry (resolve + decompress + content type +
// policy completion with fresh nonces) against a bare Brotli decode of the same stream,
// the least any answer of that entry can cost. One pair of benchmarks per entry.
#include <benchmark/benchmark.h>

#include <string>

#include "catalogue/catalogue.h"
#include "config/config.h"
#include "serving/handler.h"

namespace {

void handle(benchmark::State& state, std::string key) {
  const auto& catalogue = ovrin::catalogue::embedded();
  const std::string& policy = ovrin::config::contentSecurityPolicy();
  for (auto _ : state) {
    auto response = ovrin::serving::handleRequest(catalogue, policy, key, "ovrin://localhost");
    benchmark::DoNotOptimize(response.body.data());
  }
}

void decode(benchmark::State& state, std::string_view stream) {
  for (auto _ : state) {
    auto bytes = ovrin::catalogue::decompress(stream);
    benchmark::DoNotOptimize(bytes->data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const auto& entry : ovrin::catalogue::embedded().entries()) {
    std::string key(entry.key);
    benchmark::RegisterBenchmark(("handler:" + key).c_str(), handle, key);
    benchmark::RegisterBenchmark(("decode:" + key).c_str(), decode, entry.stream);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
