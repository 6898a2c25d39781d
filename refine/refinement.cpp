#include "refine/refinement.h"

#include "providers/provider_catalogue.h"
#include "text/text_parts.h"

#include <optional>
#include <utility>

namespace stovrin::refine {

// A refinement under way: how to stop it, and what is in so far.
struct Refinement::Run {
    std::optional<PartsRun> parts;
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
    // The run holds its workers' state, which holds these callbacks: they hold the run weakly, or neither would go.
    PartsCallbacks callbacks;
    callbacks.on_progress = [this, weak = std::weak_ptr<Run>(run)](const PartsProgress& now) {
        if (_run && _run == weak.lock()) {
            Q_EMIT progress(now.done, now.parts, now.waiting_seconds);
        }
    };
    callbacks.on_ended = [this, weak = std::weak_ptr<Run>(run)](const Result& result) {
        if (const std::shared_ptr<Run> run = weak.lock(); run && _run == run) {
            run->result = result;
            _end(run);
        }
    };
    const int at_once = providers::parts_at_once(request.provider);
    // The workers own their inputs; each part goes as one ordinary request with the part as the user's text.
    run->parts = _runner.refine_in_parts(
        std::move(text), budget,
        [send = _send, inputs = std::move(request)](const std::string& part) {
            RefinementRequest one = inputs;
            one.user_text = part;
            return send(one);
        },
        std::move(callbacks), at_once);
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
    run->result = run->parts->stop();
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
