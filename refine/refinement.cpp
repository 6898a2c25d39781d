#include "refine/refinement.h"

#include "providers/provider_catalogue.h"
#include "text/text_parts.h"

#include <utility>

namespace stovrin::refine {

// A refinement under way: how to stop it, and what is in so far.
struct Refinement::Run {
    StopFlag stop;
    Result result;
};

providers::ChatReply send_refinement(const RefinementRequest& in) {
    return providers::send_chat(in.provider,
                                {in.api_key, in.model, in.system_prompt, in.user_text, in.base_url, in.limits});
}

Refinement::Refinement(RequestSender send, std::function<void(bool handed_over)> on_posted, QObject* parent)
    : QObject(parent), _send(std::move(send)), _runner(std::move(on_posted)) {}

Refinement::~Refinement() {
    drop_pending_outcomes();
}

void Refinement::start(RefinementRequest request) {
    stop();
    // The outcomes reach this object only while the run is the one under way.
    auto run = std::make_shared<Run>();
    _run = run;
    const std::size_t budget = part_budget(request.system_prompt);
    std::string text = std::move(request.user_text);
    request.user_text.clear();
    PartsCallbacks callbacks;
    callbacks.on_progress = [this, run](int part, int parts) {
        if (_run == run) {
            run->result.total = parts;
            Q_EMIT progress(part, parts);
        }
    };
    callbacks.on_part = [this, run](const RefinedPart& part) {
        if (_run == run) {
            run->result.parts.push_back(part);
        }
    };
    callbacks.on_finished = [this, run](bool cut_at_limit) {
        if (_run == run) {
            run->result.ending = cut_at_limit ? Ending::CutAtLimit : Ending::Done;
            run->result.total = std::max(run->result.total, run->result.done());
            _end(run);
        }
    };
    callbacks.on_error = [this, run](const QString& error, int part, int parts) {
        if (_run == run) {
            run->result.ending = Ending::Failed;
            run->result.error = error;
            run->result.failed_part = part;
            run->result.total = std::max(parts, 1);
            _end(run);
        }
    };
    // The worker owns its inputs; each part goes as one ordinary request with the part as the user's text.
    run->stop = _runner.refine_in_parts(
        std::move(text), budget,
        [send = _send, inputs = std::move(request)](const std::string& part) {
            RefinementRequest one = inputs;
            one.user_text = part;
            return send(one);
        },
        std::move(callbacks));
}

bool Refinement::stop() {
    if (!_run) {
        return false;
    }
    // What the worker has handed over is in, though the event loop has not shown it yet: a stop keeps it, and a run
    // whose last outcome is among it ends as it did, not as stopped.
    _runner.deliver_pending();
    if (!_run) {
        return true;
    }
    const std::shared_ptr<Run> run = _run;
    run->stop->cancel();
    run->result.ending = Ending::Stopped;
    _end(run);
    return true;
}

void Refinement::drop_pending_outcomes() {
    // The request in flight goes on to its end unseen, so that the worker still reports its last outcome dropped.
    _run.reset();
    _runner.drop_pending_outcomes();
}

void Refinement::_end(const std::shared_ptr<Run>& run) {
    _run.reset();
    _ending = std::shared_ptr<const Result>(run, &run->result);
    Q_EMIT finished(run->result);
    _ending.reset();
}

} // namespace stovrin::refine
