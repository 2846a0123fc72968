// Runs script files through the embedding API, each in a fresh interpreter,
// and prints what each printed and how its run ended, so that two builds (the
// fast evaluator and the reference one) can be compared byte for byte.
//
//   quelm_differential [--steps N] FILE...
//
// Every interpreter gets the step bound N (0, the default: none) and the host
// command `host NAME ARG...`, which calls NAME with the arguments through the
// API, as a host calling back into the interpreter from one of its commands
// does; its result is the call's value, or its failure. And `interrupt`, which
// asks for the run to stop as a user's interrupt does: the run must stop at
// the same command in both.
//
// The scripts run on a thread with a large native stack, so that the
// evaluator's guard of the native stack never ends a run before the frame
// limits do: how much native stack a level of evaluation takes differs from
// one evaluator (and one build) to another, the frame limits do not.
#include <pthread.h>
#include <quelm/quelm.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

const char* StatusName(quelm::Outcome::Status s) {
  switch (s) {
    case quelm::Outcome::Status::Ok: return "ok";
    case quelm::Outcome::Status::Failed: return "failed";
    case quelm::Outcome::Status::Interrupted: return "interrupted";
    case quelm::Outcome::Status::StepLimit: return "step limit";
  }
  return "?";
}

void RunOne(const std::string& path, std::uint64_t steps) {
  quelm::Interpreter interp;
  interp.SetOutput(std::cout);
  interp.SetDiagnostics(quelm::Sink());
  interp.SetStepLimit(steps);
  interp.Register(
      "host",
      [](quelm::NativeCall& call) {
        if (call.size() == 0) return call.Fail("host needs a name");
        std::vector<quelm::Handle> args;
        for (std::size_t i = 1; i < call.size(); ++i) args.push_back(call[i]);
        quelm::Outcome out = call.interpreter().Call(call[0].text(), args);
        if (!out.ok()) return call.Fail(out.error);
        return out.value;
      },
      "host NAME ARG...: calls NAME through the embedding API");
  interp.Register(
      "interrupt",
      [&interp](quelm::NativeCall&) {
        interp.Interrupt();
        return quelm::Handle();
      },
      "interrupt: asks the run to stop, as a user's interrupt does");
  quelm::Outcome out = interp.RunFile(path, {"quelm", path});
  std::cout << "\n=== " << path << ": " << StatusName(out.status);
  if (out.ok()) {
    std::cout << ", value " << out.text();
  } else {
    std::cout << ", " << out.error;
  }
  std::cout << '\n';
}

struct Job {
  int argc;
  char** argv;
};

void* RunAll(void* arg) {
  const Job& job = *static_cast<const Job*>(arg);
  std::uint64_t steps = 0;
  int i = 1;
  if (i + 1 < job.argc && std::string(job.argv[i]) == "--steps") {
    steps = std::strtoull(job.argv[i + 1], nullptr, 10);
    i += 2;
  }
  for (; i < job.argc; ++i) RunOne(job.argv[i], steps);
  std::cout.flush();
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  Job job{argc, argv};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::size_t{1} << 30);
  pthread_t thread;
  if (pthread_create(&thread, &attr, RunAll, &job) != 0) return 2;
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return 0;
}
