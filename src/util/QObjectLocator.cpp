#include "util/QObjectLocator.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<QObjectLocator*> sInstance{nullptr};

} // namespace

QObjectLocator::QObjectLocator(QObject* parent) : QObject(parent)
{
    sInstance.store(this);
}

QObjectLocator::~QObjectLocator()
{
    QObjectLocator* self = this;
    sInstance.compare_exchange_strong(self, nullptr);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Disconnected before the members go, not by QObject's destructor afterwards.
    for (const QMetaObject::Connection& watch : qAsConst(m_watches))
        disconnect(watch);
    m_watches.clear();
    m_objects.clear();
}

QObjectLocator* QObjectLocator::instance()
{
    return sInstance.load();
}

void QObjectLocator::insert(const QString& name, QObject* object)
{
    Q_ASSERT(object);
    Q_ASSERT(!name.isEmpty());
    if (!object || name.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    QObject* const previous = m_objects.value(name);
    if (previous == object)
        return;
    if (!m_watches.contains(object)) {
        // Direct, not queued: an object destroyed on another thread leaves the
        // table before its memory can be handed to a new object.
        m_watches.insert(object, connect(object, &QObject::destroyed, this,
                                         qOverload<QObject*>(&QObjectLocator::remove), Qt::DirectConnection));
    }
    m_objects.insert(name, object);
    // An object whose last name went to another one is no longer watched, so
    // registering it again later connects it once, not twice.
    if (previous && !hasObjectLocked(previous))
        disconnect(m_watches.take(previous));
}

void QObjectLocator::insert(QObject* object)
{
    Q_ASSERT(object);
    Q_ASSERT(!object->objectName().isEmpty());
    if (object)
        insert(object->objectName(), object);
}

QObject* QObjectLocator::find(const QString& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_objects.value(name);
}

bool QObjectLocator::hasObject(QObject* object) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return object && hasObjectLocked(object);
}

bool QObjectLocator::hasObjectLocked(QObject* object) const
{
    return std::find(m_objects.cbegin(), m_objects.cend(), object) != m_objects.cend();
}

void QObjectLocator::remove(const QString& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (QObject* object = m_objects.value(name))
        removeObjectLocked(object);
}

void QObjectLocator::remove(QObject* object)
{
    Q_ASSERT(object);
    if (!object)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    removeObjectLocked(object);
}

void QObjectLocator::removeObjectLocked(QObject* object)
{
    for (auto it = m_objects.begin(); it != m_objects.end();) {
        if (it.value() == object)
            it = m_objects.erase(it);
        else
            ++it;
    }
    disconnect(m_watches.take(object));
}
