// The flow engine: dispatch, error handling, the shared aggregator, outputs,
// configured flows and their stages.
#include "flow/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "flow/flow_init.h"
#include "support/run_program.h"
#include "util/logger.h"

namespace quorvel::flow {
namespace {

using namespace quorvel::model;

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A source that looks profiled: the aggregation skips sources without a
// record profile.
std::shared_ptr<config::DataSource> MakeSource(const std::string& id, std::vector<std::string> fields = {"a", "b"}) {
  // Runtime is used here without being created, so a default-constructed DataSource has to bring
  // its own. Callers that pass no fields get a and b, which is why their sources land under the
  // group key "a|b".
  auto ds = std::make_shared<config::DataSource>();
  ds->ID = id;
  ds->Config.Name = id + " name";
  ds->Runtime->Fields = fields;
  ds->Runtime->DSProfile = std::make_shared<model::RecordProfile>();
  ds->Runtime->DSProfile->DataSource = id;
  for (const auto& f : fields) {
    // Each field gets a profile object of its own, so a test can later fill in counts by field
    // name, as the relate test does.
    ds->Runtime->DataProfile[f] = std::make_shared<model::FieldProfile>();
    ds->Runtime->DataProfile[f]->FieldName = f;
  }
  return ds;
}

// The instance and its steps all point at the same source object. The type doubles as the step Id,
// so {"match", "match"} gives two steps with equal Ids.
std::shared_ptr<config::FlowSteps> MakeInstance(std::shared_ptr<config::DataSource> ds,
                                                const std::vector<std::string>& types) {
  auto instance = std::make_shared<config::FlowSteps>();
  instance->DataSource = ds;
  for (const auto& t : types) {
    config::FlowStep step;
    step.Id = t;
    step.StepType = t;
    step.DataSource = ds;
    instance->Steps.push_back(step);
  }
  return instance;
}

// Records which handlers ran, in order, across workers.
struct CallLog {
  // Guards calls while handlers run. The tests read calls directly, without the lock, which is
  // sound only after counter.Wait() has returned.
  std::mutex mu;
  std::vector<std::string> calls;
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back(s);
  }
};

// Starts from the default hooks and replaces three handlers, so other step types keep their
// default treatment. The lambdas share ownership of the log, and the captured type points to a
// string literal, so it stays valid after the loop.
std::shared_ptr<EngineHooks> RecordingHooks(std::shared_ptr<CallLog> log) {
  auto hooks = std::make_shared<EngineHooks>(DefaultEngineHooks());
  for (const char* type : {"profile", "mdm", "repo"}) {
    hooks->Steps[type].Handler = [log, type](config::FlowStep& step, run::RuntimeContext&) {
      log->Add(std::string(type) + ":" + step.DataSource->ID);
      return Status::Ok();
    };
  }
  return hooks;
}

// Attaches a recorder so that marks can be read back. The aggregator is not set here, so a test
// that finds one afterwards knows the flow put it there.
std::shared_ptr<run::RuntimeContext> NewContext() {
  auto ctx = std::make_shared<run::RuntimeContext>();
  ctx->Stages = std::make_shared<StageRecorder>();
  return ctx;
}

TEST(FlowEngine, UnknownStepTypesDoNothingAndSucceed) {
  auto log = std::make_shared<CallLog>();
  auto ctx = NewContext();
  auto instance = MakeInstance(MakeSource("s1"), {"profile", "foo", "repo"});
  WaitGroup counter;
  ProcessFlow(instance, ctx, counter, RecordingHooks(log));
  counter.Wait();
  EXPECT_THAT(log->calls, ElementsAre("profile:s1", "repo:s1"));
  for (const auto& step : instance->Steps) EXPECT_TRUE(step.Err.ok()) << step.StepType;
  // Of the three steps the last has index 2, so the unknown one in the middle was counted even
  // though no handler logged it.
  EXPECT_EQ(instance->CurrentStep, 2);
  std::vector<std::string> marks;
  for (const auto& m : ctx->Stages->Marks()) marks.push_back(m.Name);
  EXPECT_THAT(marks, ElementsAre("Start profiling steps", "Start profiling", "Start Saving Results",
                                 "Start Aggregation step", "Done Profiling File"));
}

TEST(FlowEngine, FailingHandlerIsLoggedAndTheFlowGoesOn) {
  auto log = std::make_shared<CallLog>();
  auto hooks = RecordingHooks(log);
  // Replaces the recording mdm handler with one that only fails, so the log is expected to hold
  // just the profile and repo entries.
  hooks->Steps["mdm"].Handler = [](config::FlowStep&, run::RuntimeContext&) {
    return Status(Error("catalogue missing"));
  };
  auto ctx = NewContext();
  auto instance = MakeInstance(MakeSource("s1"), {"profile", "mdm", "repo"});
  // Has to exist before ProcessFlow starts, or the error line would be written before anything
  // captures it.
  LogCapture capture;
  WaitGroup counter;
  ProcessFlow(instance, ctx, counter, hooks);
  counter.Wait();
  EXPECT_THAT(log->calls, ElementsAre("profile:s1", "repo:s1"));
  ASSERT_FALSE(instance->Steps[1].Err.ok());
  EXPECT_EQ(instance->Steps[1].Err.ToString(), "catalogue missing");
  EXPECT_THAT(capture.Text(), HasSubstr("ERROR: mdm step of s1: catalogue missing"));
  // The aggregation runs regardless of the failure.
  ASSERT_NE(ctx->Aggregator, nullptr);
}

TEST(FlowEngine, FlowsJoinTheAggregateAndFileForMatchingInTheOrderTheyStarted) {
  // The first source profiles slowest and the last fastest, and a flow
  // without a source ends before any: the group still sees its sources in
  // the order they were given (the first fixes the key fields), and the
  // flow that ended early holds nobody up.
  auto ctx = NewContext();
  auto hooks = std::make_shared<EngineHooks>(DefaultEngineHooks());
  // If flows joined as they finished, the order would be f3, f2, f1. The handlers read this map
  // from several workers without a lock, which works because it is const; an ID that is not listed
  // makes at() throw.
  const std::map<std::string, int> delayMs = {{"f1", 150}, {"f2", 60}, {"f3", 0}};
  hooks->Steps["profile"].Handler = [&](config::FlowStep& step, run::RuntimeContext&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.at(step.DataSource->ID)));
    return Status::Ok();
  };
  std::mutex mu;
  std::vector<std::string> filed;
  // Notes the source's ID instead of building match keys, so filed shows the order in which the
  // flows arrived. Like the profile handler it refers to locals of the test, which must outlive
  // the workers; counter.Wait() sees to that.
  hooks->AddMatchKeys = [&](const std::string&, config::FlowSteps& flow, run::RuntimeContext&,
                            const model::MDMFieldsByType&) {
    std::lock_guard<std::mutex> lock(mu);
    filed.push_back(flow.DataSource->ID);
    return Status::Ok();
  };

  WaitGroup counter;
  // Has neither a source nor steps, and is started ahead of f1, so a turn that it failed to give
  // up would block the three flows behind it.
  auto sourceless = std::make_shared<config::FlowSteps>();
  sourceless->FlowID = "no source";
  StartFlow(sourceless, ctx, counter, hooks);
  for (const char* id : {"f1", "f2", "f3"}) StartFlow(MakeInstance(MakeSource(id), {"profile", "match"}), ctx, counter, hooks);
  counter.Wait();

  EXPECT_THAT(filed, ElementsAre("f1", "f2", "f3"));
  ASSERT_NE(ctx->Aggregator, nullptr);
  // All three sources have the default fields a and b and so share one group. The total is 3, not
  // 4, because the flow without a source adds no file.
  EXPECT_EQ(ctx->Aggregator->GroupResult.at("a|b").TotalFiles, 3);
}

TEST(FlowEngine, ConcurrentFlowsShareOneAggregatorAndHoldTheirSource) {
  auto ctx = NewContext();
  auto hooks = std::make_shared<EngineHooks>(DefaultEngineHooks());
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::mutex inside;
  std::condition_variable allInside;
  hooks->Steps["profile"].Handler = [&](config::FlowStep& step, run::RuntimeContext&) {
    // While a handler runs, its flow holds the source's lock: another
    // thread cannot even read it.
    bool otherCouldRead = true;
    // The probe needs a thread of its own, because trying a standard shared mutex from the thread
    // that already owns it is undefined. Joining at once lets otherCouldRead be a plain bool, and
    // a probe that does get the lock gives it back.
    std::thread([&] {
      otherCouldRead = step.DataSource->Runtime->Lock.try_lock_shared();
      if (otherCouldRead) step.DataSource->Runtime->Lock.unlock_shared();
    }).join();
    EXPECT_FALSE(otherCouldRead);
    // Each handler waits (up to 10 s) until all three are inside: flows
    // run one after another would never get there.
    {
      std::unique_lock<std::mutex> lock(inside);
      peak = std::max(peak.load(), ++running);
      allInside.notify_all();
      allInside.wait_for(lock, std::chrono::seconds(10), [&] { return running.load() == 3 || peak.load() == 3; });
    }
    return Status::Ok();
  };
  int matchKeyCalls = 0;
  std::mutex mu;
  std::vector<std::string> groupKeys;
  hooks->AddMatchKeys = [&](const std::string& key, config::FlowSteps&, run::RuntimeContext&,
                            const model::MDMFieldsByType&) {
    // Covers both matchKeyCalls, a plain int, and groupKeys, since flows on different workers may
    // call this hook.
    std::lock_guard<std::mutex> lock(mu);
    ++matchKeyCalls;
    groupKeys.push_back(key);
    return Status::Ok();
  };

  WaitGroup counter;
  // The first two sources differ in case, separators and field order, yet both must reduce to
  // "firstname|id"; the third stays alone under "x". That makes two groups, holding 2 files and 1
  // file.
  std::vector<std::shared_ptr<config::DataSource>> sources = {
      MakeSource("f1", {"First_Name", "id"}), MakeSource("f2", {"ID", "first name"}), MakeSource("f3", {"x"})};
  for (auto& ds : sources) StartFlow(MakeInstance(ds, {"profile", "match", "match"}), ctx, counter, hooks);
  counter.Wait();

  EXPECT_EQ(peak.load(), 3) << "the three flows should run at once";
  ASSERT_NE(ctx->Aggregator, nullptr);
  const auto& groups = ctx->Aggregator->GroupResult;
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups.at("firstname|id").TotalFiles, 2);
  EXPECT_EQ(groups.at("x").TotalFiles, 1);
  // Once per instance, however many match steps it has.
  EXPECT_EQ(matchKeyCalls, 3);
  EXPECT_THAT(groupKeys, ::testing::UnorderedElementsAre("firstname|id", "firstname|id", "x"));
  for (auto& ds : sources) {
    // try_lock asks for exclusive ownership, so it fails if even a reader is left over. The unlock
    // that follows matters because a mutex must not be destroyed while it is held.
    EXPECT_TRUE(ds->Runtime->Lock.try_lock()) << "lock released after the flow";
    ds->Runtime->Lock.unlock();
  }
}

TEST(FlowEngine, OutputsTakeOverTheStepsResultsAndAreWritten) {
  auto ctx = NewContext();
  auto hooks = std::make_shared<EngineHooks>(DefaultEngineHooks());
  std::atomic<int> written{0};
  // Counts the call and writes no file. The counter is atomic because writers may run on several
  // workers.
  hooks->WriteOutput = [&](std::shared_ptr<config::DataSource>, config::FlowStep&, run::RuntimeContext&) {
    ++written;
  };

  auto source = MakeSource("sales");
  // Replaces the "sales name" set by MakeSource. This name, space included, turns up in the path
  // expected for the output that takes over.
  source->Config.Name = "Sales Q1";
  source->Runtime->Data = std::make_shared<model::RecordSet>(std::vector<std::string>{"a"});
  auto takeover = MakeSource("pq");
  // This template value is the only setting that tells takeover from plain: the first is expected
  // to receive the source's records and a new path, while the second is written too but keeps its
  // null Data.
  takeover->Config.MapTemplate = "datasource";
  auto plain = MakeSource("other");

  auto instance = MakeInstance(source, {"output", "output"});
  // Steps[0] keeps an empty output list, so the expected two writes both come from this step, one
  // for each output.
  instance->Steps[1].OutputDS = {takeover, plain};
  WaitGroup counter;
  ProcessFlow(instance, ctx, counter, hooks);
  counter.Wait();

  EXPECT_EQ(written.load(), 2) << "the first output step has no outputs and starts no writer";
  // Compares the two pointers rather than the rows, so an equal copy of the records would fail
  // here.
  EXPECT_EQ(takeover->Runtime->Data, source->Runtime->Data) << "shared, not copied";
  EXPECT_EQ(takeover->Config.ConnectionString, "./downloads/Sales Q1.parquet");
  EXPECT_EQ(plain->Runtime->Data, nullptr);
}

// Runs `run` on a thread of its own and says whether it ended within
// `limit`. The thread is detached rather than joined (the future of
// std::async would wait for it on destruction), so a deadlock fails the test
// instead of hanging it; `run` owns everything it uses.
bool FinishesWithin(std::chrono::seconds limit, std::function<void()> run) {
  // The promise is shared with the thread because a run that misses the limit is still going after
  // this function has returned; a local promise would be gone by the time set_value() is reached.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([run = std::move(run), done] {
    run();
    done->set_value();
  }).detach();
  return finished.wait_for(limit) == std::future_status::ready;
}

// A step type whose handler returns once `parties` workers have reached it
// (or after a few seconds), so that every worker holds its own source's lock
// when the next step starts.
std::shared_ptr<EngineHooks> MeetingHooks(int parties, std::shared_ptr<std::atomic<int>> written) {
  // One Meeting is shared by all copies of the handler, and arrived is guarded by mu. The count is
  // not reset, so each scenario needs a fresh MeetingHooks call.
  struct Meeting {
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
  };
  auto meeting = std::make_shared<Meeting>();
  auto hooks = std::make_shared<EngineHooks>(DefaultEngineHooks());
  // Captures by value, since after a timeout the detached thread can still be running this handler
  // when the test has ended.
  hooks->Steps["meet"].Handler = [meeting, parties](config::FlowStep&, run::RuntimeContext&) {
    std::unique_lock<std::mutex> lock(meeting->mu);
    ++meeting->arrived;
    meeting->cv.notify_all();
    // The condition is tested before sleeping, so with parties = 2 the second arrival passes
    // straight through and its notify_all wakes the first. If nobody else comes, the step still
    // succeeds after 5 seconds, well inside the 20 seconds the callers allow.
    meeting->cv.wait_for(lock, std::chrono::seconds(5), [&] { return meeting->arrived >= parties; });
    return Status::Ok();
  };
  hooks->WriteOutput = [written](std::shared_ptr<config::DataSource>, config::FlowStep&, run::RuntimeContext&) {
    ++*written;
  };
  return hooks;
}

TEST(FlowEngine, TakeoverOutputsThatAreTheirOwnOrEachOthersSourceFinish) {
  auto written = std::make_shared<std::atomic<int>>(0);
  auto a = MakeSource("a");
  auto b = MakeSource("b");
  for (auto& ds : {a, b}) {
    ds->Config.MapTemplate = "datasource";
    // Gives each source a recognisable path, so the checks can tell an untouched source from one
    // that was taken over.
    ds->Config.ConnectionString = ds->ID + ".csv";
    ds->Runtime->Data = std::make_shared<model::RecordSet>(std::vector<std::string>{"a"});
  }
  // These pointers are saved before any flow runs, because the mutual takeover replaces them in
  // both sources and leaves nothing else to compare with.
  const auto aData = a->Runtime->Data;
  const auto bData = b->Runtime->Data;
  const auto aProfile = a->Runtime->DSProfile;

  // An output that is its own source keeps what it has.
  auto self = MakeInstance(a, {"meet", "output"});
  self->Steps[1].OutputDS = {a};
  // The closure owns the flow and the hooks, and creates the context and counter inside itself, so
  // it refers to no local of the test if it outlives it.
  ASSERT_TRUE(FinishesWithin(std::chrono::seconds(20), [self, hooks = MeetingHooks(1, written)] {
    WaitGroup counter;
    ProcessFlow(self, NewContext(), counter, hooks);
    counter.Wait();
  })) << "a flow whose output is its own source never ended";
  EXPECT_EQ(written->load(), 1);
  EXPECT_EQ(a->Runtime->Data, aData);
  EXPECT_EQ(a->Config.ConnectionString, "a.csv");

  // Two flows, each holding its own source, output to each other.
  auto toB = MakeInstance(a, {"meet", "output"});
  toB->Steps[1].OutputDS = {b};
  auto toA = MakeInstance(b, {"meet", "output"});
  toA->Steps[1].OutputDS = {a};
  // With two parties, both flows hold their own source before either reaches its output step. If
  // each then waited for the other's lock while keeping its own, neither could go on; without the
  // meeting, one flow might simply finish first and hide that.
  ASSERT_TRUE(FinishesWithin(std::chrono::seconds(20), [toA, toB, hooks = MeetingHooks(2, written)] {
    auto ctx = NewContext();
    WaitGroup counter;
    StartFlow(toB, ctx, counter, hooks);
    StartFlow(toA, ctx, counter, hooks);
    counter.Wait();
  })) << "two flows that output to each other never ended";
  // Both sets of hooks share the counter: 1 write from the flow that outputs to itself, plus 1
  // from each of these two flows.
  EXPECT_EQ(written->load(), 3);
  // Each took over the other's results, as they were when its flow ran.
  EXPECT_EQ(b->Runtime->Data, aData);
  EXPECT_EQ(b->Runtime->DSProfile, aProfile);
  // Tells a true exchange from a chain. If b had first taken a's records and a had then read b's
  // current ones, a would get its own records back, and this would compare aData with bData.
  EXPECT_EQ(a->Runtime->Data, bData);
  EXPECT_EQ(b->Config.ConnectionString, "./downloads/a name.parquet");
  EXPECT_EQ(a->Config.ConnectionString, "./downloads/b name.parquet");
  for (auto& ds : {a, b}) {
    EXPECT_TRUE(ds->Runtime->Lock.try_lock()) << ds->ID << " lock released after the flows";
    ds->Runtime->Lock.unlock();
  }
}

config::Flow FlowWith(std::vector<std::string> sources, std::vector<config::FlowSteps> groups) {
  config::Flow flow;
  flow.Name = "F";
  flow.Datasources = std::move(sources);
  flow.FlowSteps = std::move(groups);
  return flow;
}

// The steps get no data source here; assigning one is left to Init. The order becomes FlowOrder
// whatever the group's position in the flow, which lets a test build a mismatch on purpose.
config::FlowSteps Group(int order, bool combine, std::vector<int> dependsOn, std::vector<std::string> types) {
  config::FlowSteps g;
  g.FlowID = "g" + std::to_string(order);
  g.FlowOrder = order;
  g.CombineInput = combine;
  g.DependsOn = std::move(dependsOn);
  for (const auto& t : types) {
    config::FlowStep s;
    s.Id = t;
    s.StepType = t;
    g.Steps.push_back(s);
  }
  return g;
}

TEST(FlowInit, PlainTemplateMakesOneInstancePerDataSource) {
  std::map<std::string, std::shared_ptr<config::DataSource>> sources = {{"a", MakeSource("a")},
                                                                        {"b", MakeSource("b")}};
  auto stages = Init(FlowWith({"a", "b"}, {Group(0, false, {}, {"profile", "mdm"})}), sources);
  ASSERT_TRUE(stages.ok()) << stages.error().ToString();
  // One group makes one stage, and the two data sources make two instances in it, in the order the
  // flow lists them. The checks look at Steps[1] to show that later steps get their source too.
  ASSERT_EQ(stages->size(), 1u);
  ASSERT_EQ((*stages)[0].size(), 2u);
  EXPECT_EQ((*stages)[0][0]->Steps[1].DataSource->ID, "a");
  EXPECT_EQ((*stages)[0][1]->Steps[1].DataSource->ID, "b");
}

TEST(FlowInit, CombineTemplateIsFedByTheStagesItDependsOn) {
  std::map<std::string, std::shared_ptr<config::DataSource>> sources = {{"a", MakeSource("a")},
                                                                        {"b", MakeSource("b")}};
  // Position 0: a combine group whose dependsOn is ignored (nothing before it).
  // Position 2: a combine group fed by stage 1.
  auto flow = FlowWith({"a", "b"}, {Group(0, true, {0}, {"profile"}), Group(1, false, {}, {"profile"}),
                                    Group(2, true, {1}, {"profile", "repo"})});
  auto stages = Init(flow, sources);
  ASSERT_TRUE(stages.ok()) << stages.error().ToString();
  ASSERT_EQ(stages->size(), 3u);
  const auto& first = (*stages)[0].at(0);
  EXPECT_TRUE(first->Steps[0].InputDS.empty());
  EXPECT_EQ(first->DataSource->Config.Type, "inmemory");
  // The ID ends in eight characters that the test cannot predict, so it is matched by pattern
  // instead of by value.
  EXPECT_THAT(first->DataSource->ID, ::testing::MatchesRegex("combine[A-Za-z0-9]{8}"));
  const auto& combined = (*stages)[2].at(0);
  // Stage 1 has one instance for a and one for b, so the combine group receives both, in that
  // order. Only its first step gets them; the second is expected to have no inputs.
  ASSERT_EQ(combined->Steps[0].InputDS.size(), 2u);
  EXPECT_EQ(combined->Steps[0].InputDS[0]->ID, "a");
  EXPECT_EQ(combined->Steps[0].InputDS[1]->ID, "b");
  EXPECT_TRUE(combined->Steps[1].InputDS.empty());
}

TEST(FlowInit, RejectsFlowsItCannotInstantiate) {
  std::map<std::string, std::shared_ptr<config::DataSource>> sources = {{"a", MakeSource("a")}};
  // Names an output that is missing from sources, while the flow's own data source is present, so
  // the output lookup is what has to fail.
  auto withOutput = Group(0, false, {}, {"output"});
  withOutput.Steps[0].OutputDSIds = {"nowhere"};
  struct Case {
    config::Flow flow;
    std::string message;
  };
  // Each flow breaks one rule. With a single group the only stage index is 0, so flowOrder 1 and
  // dependsOn 3 are both out of range; the latter is rejected even at position 0, where a valid
  // dependsOn is merely ignored.
  const Case cases[] = {
      {FlowWith({"a"}, {Group(1, false, {}, {"profile"})}), "flowOrder 1 is not a stage index"},
      {FlowWith({"a"}, {Group(0, true, {3}, {"profile"})}), "dependsOn 3 is not a stage index"},
      {FlowWith({"a"}, {Group(0, true, {}, {})}), "a combine group needs at least one step"},
      {FlowWith({"a", "zz"}, {Group(0, false, {}, {"profile"})}), "data source zz is not configured"},
      {FlowWith({"a"}, {withOutput}), "output data source nowhere is not configured"},
  };
  for (const auto& c : cases) {
    auto stages = Init(c.flow, sources);
    ASSERT_FALSE(stages.ok()) << c.message;
    EXPECT_THAT(stages.error().ToString(), HasSubstr(c.message));
  }
}

TEST(FlowInit, ExecuteFlowsRunsStagesInOrderAndLoadsCombineInputs) {
  testing_support::ScratchDir dir;
  auto a = MakeSource("a");
  a->Config.Type = "csv";
  a->Config.HasDynamicTemplate = true;
  a->Config.Skip = 1;
  // For the csv source this holds a path, whereas the text source below carries its records in the
  // string itself. Skip = 1 passes over the header line in both, which leaves 2 rows for a and 1
  // for b.
  a->Config.ConnectionString = dir.Write("a.csv", "id,name\n1,Ann\n2,Bob\n").string();
  auto b = MakeSource("b");
  b->Config.Type = "text";
  b->Config.HasDynamicTemplate = true;
  b->Config.Skip = 1;
  b->Config.ConnectionString = "id;name\n3;Cy\n";
  std::map<std::string, std::shared_ptr<config::DataSource>> sources = {{"a", a}, {"b", b}};

  auto hooks = std::make_shared<EngineHooks>(DefaultEngineHooks());
  std::mutex mu;
  std::vector<std::string> seen;
  hooks->Steps["profile"].Handler = [&](config::FlowStep& step, run::RuntimeContext&) {
    std::lock_guard<std::mutex> lock(mu);
    // Seven characters are just enough for "combine", so the unpredictable rest of the ID is cut
    // off, while the short IDs a and b stay whole.
    std::string entry = step.DataSource->ID.substr(0, 7) + ":";
    // Dereferences Data, so every input must be loaded before the handler runs. Instances of the
    // first stage have no inputs and skip the loop.
    for (const auto& in : step.InputDS) entry += in->ID + "=" + std::to_string(in->Runtime->Data->size()) + " ";
    seen.push_back(entry);
    return Status::Ok();
  };
  auto stages = Init(FlowWith({"a", "b"}, {Group(0, false, {}, {"profile"}), Group(1, true, {0}, {"profile"})}),
                     sources);
  ASSERT_TRUE(stages.ok());
  // No counter is passed, and seen is read straight afterwards, so this call must not return
  // before every stage has ended.
  ExecuteFlows(*stages, NewContext(), hooks);
  // Two entries come from the first stage and one from the combine stage. Only the third is
  // compared, as the first two may arrive in either order.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], "combine:a=2 b=1 ") << "the combine stage runs last and sees loaded inputs";
  // The test sets no delimiter, so the semicolon must have been found in the text of b.
  EXPECT_EQ(b->Config.Delimiter, ';');
}

TEST(FlowEngine, RelateStepHoldsItsSampleRowsOnlyWhileItRuns) {
  testing_support::ScratchDir dir;
  auto hooks = std::make_shared<EngineHooks>(DefaultEngineHooks());
  std::vector<int> seen;
  std::vector<size_t> positions;
  hooks->Steps["relate"].Handler = [&](config::FlowStep& step, run::RuntimeContext&) {
    const auto& data = step.DataSource->Runtime->Data;
    // -1 stands for no record set at all, which keeps that case apart from a set with zero rows.
    seen.push_back(data ? static_cast<int>(data->size()) : -1);
    // Asks for five rows whatever the size, so a row that was not loaded shows up as 99.
    for (uint32_t row = 0; data && row < 5; ++row) positions.push_back(data->Position(row).value_or(99));
    return Status::Ok();
  };
  // Runs after relate and notes whether the source still has records: 1 if so, 0 if they were
  // released.
  hooks->Steps["repo"].Handler = [&](config::FlowStep& step, run::RuntimeContext&) {
    seen.push_back(step.DataSource->Runtime->Data ? 1 : 0);
    return Status::Ok();
  };

  // Only the rows holding a column's top values that occur more than once
  // are loaded (here all but the last), under their row numbers, and
  // released after the step.
  auto loaded = MakeSource("loaded");
  loaded->Config.Type = "csv";
  loaded->Config.ConnectionString = dir.Write("r.csv", "a,b\n1,x\n1,y\n2,z\n3,z\n4,q\n").string();
  // In column a the value 1 occurs twice and brings in rows 0 and 1; 2 is a top value too, but
  // with a count of 1 it brings in nothing. In column b, z brings in rows 2 and 3. Row 4 holds 4
  // and q, neither of them listed, so it stays out.
  const std::map<std::string, std::vector<KeyValuePair>> tops = {{"a", {{"1", 2}, {"2", 1}}}, {"b", {{"z", 2}}}};
  for (const auto& [field, top] : tops) {
    FieldProfile& fp = *loaded->Runtime->DataProfile[field];
    // The counts fit both columns of the file: 5 rows, 4 distinct values, and 3 values that occur
    // once.
    fp.TotalCount = 5;
    fp.DistinctCount = 4;
    fp.UniqueCount = 3;
    fp.TopNValues = top;
  }
  WaitGroup counter;
  ProcessFlow(MakeInstance(loaded, {"relate", "repo"}), NewContext(), counter, hooks);
  counter.Wait();
  EXPECT_THAT(seen, ElementsAre(4, 0));
  EXPECT_THAT(positions, ElementsAre(0, 1, 2, 3, 99));
  EXPECT_EQ(loaded->Runtime->Data, nullptr);

  // Records the source already held are used and kept.
  auto held = MakeSource("held");
  held->Config.Type = "csv";
  // Points at the same five-line file, so reading it would give a row count other than the single
  // row added below. Seeing 1 in both steps shows that the held records were used and survived.
  held->Config.ConnectionString = loaded->Config.ConnectionString;
  held->Runtime->Data = std::make_shared<model::RecordSet>(std::vector<std::string>{"a", "b"});
  held->Runtime->Data->AddRow(std::vector<std::string_view>{"9", "q"});
  seen.clear();
  ProcessFlow(MakeInstance(held, {"relate", "repo"}), NewContext(), counter, hooks);
  counter.Wait();
  EXPECT_THAT(seen, ElementsAre(1, 1));
  ASSERT_NE(held->Runtime->Data, nullptr);

  // Without a profile there is nothing to relate and nothing is read.
  auto unprofiled = MakeSource("unprofiled");
  unprofiled->Config.Type = "csv";
  unprofiled->Config.ConnectionString = loaded->Config.ConnectionString;
  // Removes only the record profile; the field profiles and a readable file remain. The expected
  // -1 shows that the handler still runs, but without records.
  unprofiled->Runtime->DSProfile.reset();
  seen.clear();
  ProcessFlow(MakeInstance(unprofiled, {"relate"}), NewContext(), counter, hooks);
  counter.Wait();
  EXPECT_THAT(seen, ElementsAre(-1));
}

TEST(WaitGroup, WaitsForWorkersSpawnedByWorkers) {
  std::atomic<int> done{0};
  WaitGroup group;
  for (int i = 0; i < 4; ++i) {
    group.Spawn([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // Spawned while the outer worker is still running, so the group always has an unfinished
      // worker until the inner one ends. The inner sleep outlasts the outer worker's last step, so
      // a Wait() that counted only the outer four could return before done reaches 8.
      group.Spawn([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ++done;
      });
      ++done;
    });
  }
  group.Wait();
  EXPECT_EQ(done.load(), 8);
}

}  // namespace
}  // namespace quorvel::flow
