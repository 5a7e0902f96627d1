#include "clients/ClientManager.h"

namespace ks {

ClientManager& ClientManager::sharedInstance() {
    static ClientManager m;
    return m;
}
void ClientManager::sendDictionaryToEveryone(const PlistValue&) {}
void ClientManager::sendDictionaryTo(const PlistValue&, const QString&) {}
void ClientManager::sendStream(const PlistValue&, const QString&) {}
void ClientManager::sendDictionaryTo(QTcpSocket*, const PlistValue&) {}

}  // namespace ks
