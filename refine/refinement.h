#pragma once

#include "providers/chat_clients.h"
#include "refine/refinement_result.h"
#include "refine/refinement_runner.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace stovrin::refine {

// The inputs of one refinement, copied on the GUI thread when it starts; its worker owns them.
struct RefinementRequest {
    std::string provider;
    std::string model;
    std::string api_key;
    std::optional<std::string> base_url;
    std::string system_prompt;
    std::string user_text;
    std::optional<providers::ClientLimits> limits;
};

// Sends one refinement request and returns the reply, or throws.
providers::ChatReply send_refinement(const RefinementRequest& request);

// What sends one request of a refinement (send_refinement, or a test's stand-in); it runs on the worker.
using RequestSender = std::function<providers::ChatReply(const RefinementRequest& request)>;

// One refinement at a time of a request's text: sent whole when one reply holds it, otherwise in parts
// (part_budget), as many at once as the provider takes (providers::parts_at_once), on worker threads of the runner.
// Every start ends exactly once with `finished`, whether the text is in, a part failed, or the refinement was stopped;
// a refinement still running when the object goes, or once drop_pending_outcomes has run, reports nothing more. GUI
// thread only.
class Refinement final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Refinement)

public:
    // `on_posted` as for RefinementRunner.
    explicit Refinement(RequestSender send, std::function<void(bool handed_over)> on_posted = {},
                        QObject* parent = nullptr);
    ~Refinement() override;

    // Starts refining `request.user_text`, which must not be empty; a refinement under way is stopped first.
    void start(RefinementRequest request);
    // Stops the refinement under way, if any: what its workers have handed over is taken in first; then nothing more
    // is sent, every request under way is cut off, and it ends at once as stopped with the parts that are in and the
    // others as written (or as it ended, when its last outcome was among those handed over). Returns whether one was
    // under way.
    bool stop();
    bool running() const { return _run != nullptr; }

    // From here on every outcome of a refinement still running is dropped. Safe to call more than once.
    void drop_pending_outcomes();

    // While `finished` is emitted, its result, shared rather than copied; null at any other time.
    std::shared_ptr<const Result> ending() const { return _ending; }

Q_SIGNALS:
    // `done` of the text's `parts` parts are in, and a part waits `waiting_seconds` for the service's rate limit (0
    // when none waits); only for a text in more than one part.
    void progress(int done, int parts, int waiting_seconds);
    // The refinement has ended; `running()` is already false.
    void finished(const stovrin::refine::Result& result);

private:
    struct Run;
    void _end(const std::shared_ptr<Run>& run);

    RequestSender _send;
    RefinementRunner _runner;
    std::shared_ptr<Run> _run;
    std::shared_ptr<const Result> _ending;
};

} // namespace stovrin::refine
