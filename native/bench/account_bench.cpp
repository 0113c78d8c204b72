// Speed figures of the account client: one round trip to the local maker
// simulation (a new client and connection each time, as in the program) and
// reading a typical record. Run build/bin/velmora-bench.
#include <benchmark/benchmark.h>

#include "account/api_client.hpp"
#include "account/records.hpp"
#include "support/maker_sim.hpp"

namespace {

using namespace velmora;

void BM_AccountRoundTripToSimulation(benchmark::State& state) {
    sim::MakerSim sim;
    sim.start();
    const Settings settings = settings_at(sim.base_url());
    const std::string token = sim.issue_token(sim::MakerSim::DEFAULT_USER_ID);
    for (auto _ : state) {
        auto user = account::get_record<account::UserInfo>(settings, "/users/me", token);
        if (!user) state.SkipWithError(user.error().c_str());
        benchmark::DoNotOptimize(user);
    }
}
BENCHMARK(BM_AccountRoundTripToSimulation)->Unit(benchmark::kMicrosecond);

void BM_ReadTokenResponse(benchmark::State& state) {
    const std::string text =
        R"({"access_token":"eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJ1LTEwMDEiLCJleHAiOjE3MDAwMDAwMDB9.c2lnbmF0dXJl",)"
        R"("token_type":"bearer","user":{"id":"u-1001","username":"user@example.com","email":"user@example.com",)"
        R"("activation_status":"activated","balance_usd":"12.50","total_spent":"3.20","created_at":"2024-05-01T08:00:00Z",)"
        R"("role":"user","referral_code":"ABCD1234"}})";
    for (auto _ : state) {
        auto r = json::read_text<account::TokenResponse>(text);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ReadTokenResponse);

}  // namespace
