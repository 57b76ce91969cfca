#include "LabelWorker.h"

#include "module/AppError.h"
#include "module/Database.h"
#include "module/Telemetry.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSqlDriver>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How often an idle worker beats.
constexpr auto kIdleBeat = 1s;
// How long the module's end waits for the runs before it says so (and waits on).
constexpr auto kExitLimit = 10s;

struct Gauges {
    std::atomic<int> workers{0};
    std::atomic<quint64> beats{0};
    std::atomic<Clock::rep> lastBeat{0};
    std::atomic<Clock::rep> busySince{0};
    std::atomic<quint64> connectionsOpened{0};
    std::atomic<quint64> runs{0};
};
Gauges gauges;

void beat() {
    gauges.beats.fetch_add(1);
    gauges.lastBeat.store(Clock::now().time_since_epoch().count());
}

struct Job {
    std::shared_ptr<TGeraEtiquetaTesteira> generator;
    std::shared_ptr<LabelRunCompletion> completion;
};

class Worker {
public:
    // Throws std::system_error when the thread cannot be started.
    Worker() : m_thread([this] { loop(); }) {}
    ~Worker() {
        if (m_thread.joinable())
            m_thread.join();
    }
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    void submit(Job job) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

    // Asks every run it holds to stop, and the worker to end once it has none.
    void quit() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
            for (Job &job : m_queue)
                job.completion->terminar();
            if (m_current)
                m_current->terminar();
        }
        m_wake.notify_one();
    }

    // When a wait for the end is over: `limit` after the stop request of the run in progress
    // (made before quit() by its requester, perhaps), or after now.
    Clock::time_point deadline(std::chrono::milliseconds limit) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Clock::time_point asked = m_current ? m_current->stopAskedAt() : Clock::time_point();
        return (asked == Clock::time_point() ? Clock::now() : asked) + limit;
    }

    bool ended() const { return m_ended.load(); }
    void join() { m_thread.join(); }

private:
    void loop() {
        beat();
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                while (m_queue.empty() && !m_quit) {
                    m_wake.wait_for(lock, kIdleBeat);
                    beat();
                }
                if (m_queue.empty())
                    break;
                job = std::move(m_queue.front());
                m_queue.pop_front();
                m_current = job.completion;
            }
            gauges.runs.fetch_add(1);
            gauges.busySince.store(Clock::now().time_since_epoch().count());
            ensureConnection();
            // Execute ends the run on every way out; the generator goes with it.
            job.generator->Execute();
            job = {};
            gauges.busySince.store(0);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_current.reset();
            }
            beat();
        }
        // Closed and removed here: a Qt connection belongs to the thread that made it.
        Database::releaseForThread();
        m_connection.clear();
        m_ended.store(true);
    }

    // The thread's connection before a run: the one kept, unless the server dropped it.
    void ensureConnection() {
        try {
            bool reopened = false;
            if (!m_connection.isEmpty() && Database::connectionLost(QSqlDatabase::database(m_connection, false))) {
                qWarning().noquote() << QStringLiteral(
                    "Conexão do gerador de etiquetas perdida; conectando de novo.");
                Telemetry::seenFailing(Telemetry::Peer::Database,
                                       QStringLiteral("Conexão do gerador de etiquetas perdida."));
                Database::releaseForThread();
                m_connection.clear();
                reopened = true;
            }
            const QSqlDatabase db = Database::forThread();
            if (db.connectionName() != m_connection) {
                m_connection = db.connectionName();
                gauges.connectionsOpened.fetch_add(1);
                if (reopened) {
                    Telemetry::databaseReconnected();
                    Telemetry::seenWell(Telemetry::Peer::Database);
                }
            }
        } catch (const AppError &e) {
            // The run's statements meet the same fault and report it; the next run tries again.
            qWarning().noquote() << QStringLiteral("Gerador de etiquetas sem conexão: %1").arg(e.message());
            m_connection.clear();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;                       // under m_mutex
    std::shared_ptr<LabelRunCompletion> m_current; // the run in progress; under m_mutex
    bool m_quit = false;                           // under m_mutex
    std::atomic<bool> m_ended{false};
    QString m_connection; // the worker's thread only
    std::thread m_thread; // last: it starts once the rest is made
};

void joinAtExit();

// The worker of the process, and those set aside by a stop while stuck in a run.
class Workers {
public:
    ~Workers() { joinAll(std::chrono::milliseconds::max(), false); }

    void submit(Job job) {
        std::lock_guard<std::mutex> lock(m_mutex);
        reapEnded();
        if (!m_active) {
            m_active = std::make_shared<Worker>();
            gauges.workers.fetch_add(1);
            // A worker still there when the application ends is joined before Qt's SQL drivers go.
            if (!m_exitJoin && QCoreApplication::instance()) {
                qAddPostRoutine(joinAtExit);
                m_exitJoin = true;
            }
        }
        m_active->submit(std::move(job));
    }

    bool stop(std::chrono::milliseconds limit) {
        std::shared_ptr<Worker> worker;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            reapEnded();
            if (!m_active)
                return true;
            // Set aside at once, so that a joinAll meanwhile finds it.
            worker = m_active;
            m_retired.push_back(std::move(m_active));
        }
        worker->quit();
        const Clock::time_point deadline = worker->deadline(limit);
        while (!worker->ended() && Clock::now() < deadline)
            pause(true);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            reapEnded();
        }
        if (worker->ended())
            return true;
        qWarning().noquote() << QStringLiteral(
            "Gerador de etiquetas sem resposta ao parar a estação; será aguardado até terminar.");
        return false;
    }

    bool joinAll(std::chrono::milliseconds limit, bool pumpEvents) {
        std::list<std::shared_ptr<Worker>> all;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_active)
                all.push_back(std::move(m_active));
            all.splice(all.end(), m_retired);
            if (m_exitJoin) {
                qRemovePostRoutine(joinAtExit);
                m_exitJoin = false;
            }
        }
        for (auto &w : all)
            w->quit();
        const Clock::time_point start = Clock::now();
        bool inTime = true;
        while (!allEnded(all)) {
            if (inTime && Clock::now() - start >= limit) {
                qWarning().noquote() << QStringLiteral(
                    "Geradores de etiqueta ainda em execução ao encerrar o módulo; aguardando o término.");
                inTime = false;
            }
            pause(pumpEvents);
        }
        for (auto &w : all) {
            w->join();
            gauges.workers.fetch_sub(1);
        }
        return inTime;
    }

private:
    static bool allEnded(const std::list<std::shared_ptr<Worker>> &workers) {
        for (const auto &w : workers)
            if (!w->ended())
                return false;
        return true;
    }

    // A run may be waiting for the operator to close its message on this thread.
    static void pause(bool pumpEvents) {
        if (pumpEvents && QCoreApplication::instance() &&
            QThread::currentThread() == QCoreApplication::instance()->thread())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        else
            std::this_thread::sleep_for(10ms);
    }

    void reapEnded() {
        for (auto it = m_retired.begin(); it != m_retired.end();) {
            if ((*it)->ended()) {
                (*it)->join();
                gauges.workers.fetch_sub(1);
                it = m_retired.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex m_mutex;
    std::shared_ptr<Worker> m_active;
    std::list<std::shared_ptr<Worker>> m_retired; // stopped, joined once they end
    bool m_exitJoin = false;                      // joinAtExit registered with the application
};

Workers &workers() {
    static Workers w;
    return w;
}

void joinAtExit() {
    workers().joinAll(std::chrono::duration_cast<std::chrono::milliseconds>(kExitLimit), false);
}

} // namespace

namespace LabelWorker {

void submit(std::shared_ptr<TGeraEtiquetaTesteira> generator,
            std::shared_ptr<LabelRunCompletion> completion) {
    workers().submit({std::move(generator), std::move(completion)});
}

bool stop(std::chrono::milliseconds limit) {
    return workers().stop(limit);
}

bool joinAll(std::chrono::milliseconds limit) {
    return workers().joinAll(limit, true);
}

LabelWorkerHealth health() {
    LabelWorkerHealth h;
    h.workers = gauges.workers.load();
    h.beats = gauges.beats.load();
    h.lastBeat = Clock::time_point(Clock::duration(gauges.lastBeat.load()));
    h.busySince = Clock::time_point(Clock::duration(gauges.busySince.load()));
    h.connectionsOpened = gauges.connectionsOpened.load();
    h.runs = gauges.runs.load();
    return h;
}

} // namespace LabelWorker
