#pragma once

#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>

#include <mutex>

// The process-wide table of the session's main objects by name ("app",
// "webClient", "sip", "riruDodevar", "changeNotificationReceiver"), so code
// far from the application object can reach them. An entry goes away with its
// object, so a lookup never yields a destroyed object. Objects are not owned.
class QObjectLocator : public QObject
{
    Q_OBJECT

public:
    explicit QObjectLocator(QObject* parent = nullptr);
    ~QObjectLocator() override;

    // Null before the application object has created the registry.
    static QObjectLocator* instance();

    // A name that stood for another object now stands for this one; the other
    // object keeps its other names.
    void insert(const QString& name, QObject* object);
    // Under the object's objectName().
    void insert(QObject* object);

    // Null when nothing is registered under the name.
    QObject* find(const QString& name) const;
    QObject* app() const { return find(QStringLiteral("app")); }
    QObject* webClient() const { return find(QStringLiteral("webClient")); }
    QObject* riruDodevar() const { return find(QStringLiteral("riruDodevar")); }

    bool hasObject(QObject* object) const;

    // Removes the name and every other name of the object it stood for.
    void remove(const QString& name);

public slots:
    // Removes every name of the object.
    void remove(QObject* object);

private:
    bool hasObjectLocked(QObject* object) const;
    void removeObjectLocked(QObject* object);

    mutable std::mutex m_mutex;
    QMap<QString, QObject*> m_objects;
    // One destruction watch per registered object, cut through its handle:
    // an object of another thread may be in its destructor when its entry
    // goes, and a disconnect through the object would touch freed memory.
    QHash<QObject*, QMetaObject::Connection> m_watches;
};
