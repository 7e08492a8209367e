// The effects family's impulse responses and assets: loading and unloading the
// cabinet and reverb responses, the loaded reverb response's size, and finding
// the shipped files.
//
// A response is decoded and resampled to the host's rate without the effects
// lock, built without it too, and only installed under it; what an install or
// unload replaces is freed after unlocking.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "audio_output/asset_files.h"
#include "audio_output/fx_host.h"
#include "audio_output/ir_files.h"
#include "command_table.h"
#include "ipc/json_text.h"

namespace quiravo::commands {

namespace {

using audio_output::FxShared;
namespace ir_reverb = fx::ir_reverb;

// The cabinet keeps 4096 samples per 48 kHz of rate, the reverb three seconds.
std::size_t cabinet_limit(std::uint32_t rate) { return static_cast<std::size_t>(std::uint64_t{rate} * 4096 / 48000); }
std::size_t reverb_limit(std::uint32_t rate) { return std::size_t{3} * rate; }

struct HostRate {
  float exact = 48000.0f;
  std::uint32_t rounded = 48000;
};

HostRate host_rate(const FxShared& shared) {
  auto host = shared.lock();
  HostRate r;
  r.exact = host->sample_rate;
  r.rounded = static_cast<std::uint32_t>(std::lround(std::max(host->sample_rate, 0.0f)));
  return r;
}

Result<audio_output::ResampledIr> read_response(const std::string& path, std::uint32_t rate, std::size_t max_len) {
  auto decoded = audio_output::decode_ir_file(path, audio_output::IrKeep{rate, max_len});
  if (!decoded) return std::move(decoded).error();
  return audio_output::resample_ir(decoded->samples, decoded->frames(), decoded->sample_rate, rate, max_len);
}

std::optional<std::string> first_of(const audio_output::AssetKind& kind) {
  const auto folder = audio_output::asset_folder(kind);
  if (!folder) return std::nullopt;
  return audio_output::first_asset_file(*folder, kind.extensions);
}

}  // namespace

// Command thread (any of these handlers).
Result<std::string> handle_fx_load_ir(ipc::CommandContext&, FxShared& fx, std::string path) {
  const HostRate rate = host_rate(fx);
  auto ir = read_response(path, rate.rounded, cabinet_limit(rate.rounded));
  if (!ir) return std::move(ir).error();
  const std::size_t len = ir->len;
  auto prepared = fx::cabinet_ir::cabinet_ir_prepare(std::move(ir->left), std::move(ir->right), rate.exact);
  if (!prepared) return std::move(prepared).error();
  bool installed = false;
  {
    auto host = fx.lock();
    installed = fx::cabinet_ir::cabinet_ir_install(host->effects.cabinet, *prepared);
    host->wake();
  }
  // Built for a rate the stream no longer runs at: the page loads its responses
  // again after the restart it is told about.
  if (!installed) return Error("the output rate changed while the response was loading");
  return fmt::format("{} ({} samples)", audio_output::path_file_name(path), len);
}

Result<void> handle_fx_unload_ir(ipc::CommandContext&, FxShared& fx) {
  fx::cabinet_ir::CabinetPath retired;
  auto host = fx.lock();
  retired = fx::cabinet_ir::cabinet_ir_unload(host->effects.cabinet);
  host->wake();
  return {};
}

Result<std::string> handle_fx_load_reverb_ir(ipc::CommandContext&, FxShared& fx, std::string path) {
  const HostRate rate = host_rate(fx);
  auto ir = read_response(path, rate.rounded, reverb_limit(rate.rounded));
  if (!ir) return std::move(ir).error();
  const std::size_t len = ir->len;
  const std::string info = fmt::format("{} ({} samples, {:.0f}ms)", audio_output::path_file_name(path), len,
                                       static_cast<double>(len) / (rate.rounded / 1000.0));
  auto [left, right] = ir_reverb::make_ir_channel_pair(std::move(ir->left), std::move(ir->right));
  std::optional<ir_reverb::IrLoadTicket> ticket;
  {
    auto host = fx.lock();
    ticket = fx::reverb_slot::reverb_slot_begin_load(host->effects.reverb);
  }
  if (!ticket) return info;  // the algorithmic reverb runs: nothing to install
  auto prepared = ir_reverb::ir_reverb_prepare_ir(left, right, ticket->generation, ticket->size, ticket->sample_rate);
  if (!prepared) return std::move(prepared).error();
  {
    auto host = fx.lock();
    fx::reverb_slot::reverb_slot_install_ir(host->effects.reverb, *prepared);
    host->wake();
  }
  return info;
}

Result<void> handle_fx_unload_reverb_ir(ipc::CommandContext&, FxShared& fx) {
  ir_reverb::PreparedIr retired;
  auto host = fx.lock();
  retired = fx::reverb_slot::reverb_slot_unload_ir(host->effects.reverb);
  host->wake();
  return {};
}

Result<ipc::Json> handle_fx_get_reverb_ir_info(ipc::CommandContext&, FxShared& fx) {
  std::size_t len = 0;
  float rate = 0.0f;
  {
    auto host = fx.try_lock();
    if (!host) return ipc::Json{"null"};
    const auto& slot = (*host)->effects.reverb;
    if (!fx::reverb_slot::reverb_slot_is_algo(slot)) len = ir_reverb::ir_channel_length(slot.ir.src_l);
    rate = (*host)->sample_rate;
  }
  if (len == 0) return ipc::Json{"null"};
  return ipc::Json{"[" + std::to_string(len) + "," + ipc::to_json_text(rate) + "]"};
}

Result<std::optional<std::string>> handle_fx_default_reverb_ir_path(ipc::CommandContext&) {
  return audio_output::default_reverb_ir_path();
}

Result<std::optional<std::string>> handle_fx_default_cab_ir_path(ipc::CommandContext&) {
  return first_of(audio_output::cabinet_assets());
}

Result<std::optional<std::string>> handle_fx_default_nam_path(ipc::CommandContext&) {
  return first_of(audio_output::amp_assets());
}

Result<std::optional<std::string>> handle_fx_resolve_asset(ipc::CommandContext&, std::string kind, std::string name) {
  const audio_output::AssetKind* assets = audio_output::asset_kind_named(kind);
  if (assets == nullptr) return std::optional<std::string>();
  return audio_output::resolve_asset(*assets, name);
}

Result<std::optional<std::string>> handle_fx_adjacent_path(ipc::CommandContext&, std::string current,
                                                           std::vector<std::string> extensions, std::int32_t delta) {
  return audio_output::adjacent_path(current, extensions, delta);
}

}  // namespace quiravo::commands
