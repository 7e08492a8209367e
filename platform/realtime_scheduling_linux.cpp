// Real-time scheduling asked of the kernel, else of rtkit over the system bus
// (GDBus). rtkit hands out SCHED_RR only to threads of processes that limit
// their real-time CPU time (RLIMIT_RTTIME) to at most its own maximum, so that
// limit is set before asking it; the kernel path needs no limit of ours.
#include "platform/realtime_scheduling.h"

#include <gio/gio.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>
#include <string>

#include "common/log.h"

namespace quiravo::platform {

namespace {

constexpr std::string_view kTarget = "quiravo::audio_engine";
// Above every ordinary thread and within rtkit's usual ceiling (20). It is
// above PulseAudio's own default (5): the render takes a fraction of a
// millisecond per block, so the server's threads lose next to nothing.
constexpr int kRealtimePriority = 10;
// The nice level asked for when real-time scheduling is refused (rtkit's floor
// is usually -15).
constexpr int kHighPriorityNice = -11;
// rtkit's default maximum; a lower limit already set is kept.
constexpr rlim_t kRealtimeCpuLimitUs = 200'000;
constexpr int kBusTimeoutMs = 1000;

constexpr const char* kRtkitName = "org.freedesktop.RealtimeKit1";
constexpr const char* kRtkitPath = "/org/freedesktop/RealtimeKit1";

// The last outcome logged (as a RealtimeGrant), or none yet.
std::atomic<int> g_logged{-1};

bool has_realtime_policy(pid_t tid) {
  const int policy = sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
  return policy == SCHED_FIFO || policy == SCHED_RR;
}

// SCHED_FIFO at our priority, else at the highest RLIMIT_RTPRIO allows.
// Children of the thread start at normal priority (SCHED_RESET_ON_FORK).
bool set_fifo(pid_t tid) {
  sched_param param{};
  param.sched_priority = kRealtimePriority;
  if (sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0) return true;
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0 || limit.rlim_cur >= kRealtimePriority) {
    return false;
  }
  param.sched_priority = static_cast<int>(limit.rlim_cur);
  return sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

// rtkit refuses processes without an RLIMIT_RTTIME at or below its maximum.
bool limit_realtime_cpu(rlim_t max_us) {
  rlimit limit{};
  if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return false;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= max_us) return true;
  const rlim_t value = std::min<rlim_t>(max_us, limit.rlim_max);
  limit.rlim_cur = value;
  limit.rlim_max = value;
  return setrlimit(RLIMIT_RTTIME, &limit) == 0;
}

// A GDBus connection to the system bus for one request.
class Rtkit {
 public:
  Rtkit() {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus_ == nullptr) {
      why_ = error != nullptr ? error->message : "no system bus";
      if (error != nullptr) g_error_free(error);
    }
  }
  ~Rtkit() {
    if (bus_ != nullptr) g_object_unref(bus_);
  }
  Rtkit(const Rtkit&) = delete;
  Rtkit& operator=(const Rtkit&) = delete;

  bool connected() const { return bus_ != nullptr; }
  const std::string& why() const { return why_; }

  // One of rtkit's integer properties, when it answers.
  std::optional<std::int64_t> property(const char* name) {
    GVariant* reply = call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kRtkitName, name));
    if (reply == nullptr) return std::nullopt;
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    std::optional<std::int64_t> value;
    if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_INT32)) value = g_variant_get_int32(boxed);
    if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_INT64)) value = g_variant_get_int64(boxed);
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return value;
  }

  bool make_realtime(pid_t tid, int priority) {
    return done(call(kRtkitName, "MakeThreadRealtime",
                     g_variant_new("(tu)", static_cast<guint64>(tid), static_cast<guint32>(priority))));
  }

  bool make_high_priority(pid_t tid, int nice) {
    return done(call(kRtkitName, "MakeThreadHighPriority",
                     g_variant_new("(ti)", static_cast<guint64>(tid), static_cast<gint32>(nice))));
  }

 private:
  GVariant* call(const char* interface, const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, kRtkitName, kRtkitPath, interface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
      why_ = error != nullptr ? error->message : "no answer";
      if (error != nullptr) g_error_free(error);
    }
    return reply;
  }

  static bool done(GVariant* reply) {
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }

  GDBusConnection* bus_ = nullptr;
  std::string why_;
};

RealtimeGrant ask_rtkit(pid_t tid, std::string& why) {
  Rtkit rtkit;
  if (!rtkit.connected()) {
    why = rtkit.why();
    return RealtimeGrant::None;
  }
  const std::int64_t max_priority = rtkit.property("MaxRealtimePriority").value_or(kRealtimePriority);
  const std::int64_t max_cpu_us = rtkit.property("RTTimeUSecMax").value_or(kRealtimeCpuLimitUs);
  const auto cpu_limit = static_cast<rlim_t>(std::clamp<std::int64_t>(max_cpu_us, 1, kRealtimeCpuLimitUs));
  if (limit_realtime_cpu(cpu_limit) &&
      rtkit.make_realtime(tid, static_cast<int>(std::clamp<std::int64_t>(max_priority, 1, kRealtimePriority)))) {
    return RealtimeGrant::RtkitRealtime;
  }
  const std::int64_t min_nice = rtkit.property("MinNiceLevel").value_or(kHighPriorityNice);
  if (rtkit.make_high_priority(tid, static_cast<int>(std::max<std::int64_t>(min_nice, kHighPriorityNice)))) {
    return RealtimeGrant::RtkitHighPriority;
  }
  why = rtkit.why();
  return RealtimeGrant::None;
}

void log_once(RealtimeGrant grant, pid_t tid, const std::string& why) {
  if (g_logged.exchange(static_cast<int>(grant)) == static_cast<int>(grant)) return;
  if (grant == RealtimeGrant::None) {
    log::info(kTarget, "Audio thread scheduling: normal priority; real-time scheduling was refused ({})", why);
    return;
  }
  sched_param param{};
  sched_getparam(tid, &param);
  log::info(kTarget, "Audio thread scheduling: {} (policy {}, priority {}, nice {})", realtime_grant_text(grant),
            sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK, param.sched_priority,
            getpriority(PRIO_PROCESS, static_cast<id_t>(tid)));
}

}  // namespace

std::int64_t current_thread_id() noexcept { return static_cast<std::int64_t>(::syscall(SYS_gettid)); }

RealtimeGrant raise_thread_to_realtime(std::int64_t id) {
  const auto tid = static_cast<pid_t>(id);
  std::string why;
  RealtimeGrant grant = RealtimeGrant::None;
  if (has_realtime_policy(tid) || set_fifo(tid)) {
    grant = RealtimeGrant::Kernel;
  } else {
    grant = ask_rtkit(tid, why);
  }
  log_once(grant, tid, why);
  return grant;
}

std::optional<std::uint64_t> thread_run_queue_us(std::int64_t tid) {
  // "<time running> <time waiting to run> <timeslices>", in nanoseconds.
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  std::uint64_t running_ns = 0;
  std::uint64_t waiting_ns = 0;
  if (!(stat >> running_ns >> waiting_ns)) return std::nullopt;
  return waiting_ns / 1000;
}

std::string_view realtime_grant_text(RealtimeGrant grant) {
  switch (grant) {
    case RealtimeGrant::Kernel:
      return "real-time (set directly)";
    case RealtimeGrant::RtkitRealtime:
      return "real-time through rtkit";
    case RealtimeGrant::RtkitHighPriority:
      return "high priority through rtkit (real-time refused)";
    case RealtimeGrant::None:
      break;
  }
  return "normal priority";
}

}  // namespace quiravo::platform
