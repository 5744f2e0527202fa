// A loopback RPC server with a fake host-storage handler, for load tests with wrk:
//   extension_wrk_server [port] [seconds]
// prints the port it listens on and the body of a sendPing call, then serves for
// the given time (60 s by default).
#include <cstdlib>
#include <iostream>
#include <thread>

#include <thrift/transport/TBufferTransports.h>

#include "extension/MessageInfoFactory.h"
#include "extension/ThriftHTTPServer.h"
#include "extension/ThriftJSONProtocol.h"
#include "idl/protocols.h"
#include "runtime/log/Log.h"

namespace {

class FakeHost : public lumvane::wire::HostStorageService {
  public:
    std::shared_ptr<lumvane::wire::PongTestResponse> sendPing(
        std::shared_ptr<lumvane::wire::PingTestRequest> request) override {
        return std::make_shared<lumvane::wire::PongTestResponse>(
            lumvane::MessageInfoFactory::sharedHelper().nextResponseForRequest(request->info()),
            false, 32, std::nullopt);
    }
    std::shared_ptr<lumvane::wire::ChooseSiteDataResponse> chooseSiteData(
        std::shared_ptr<lumvane::wire::ChooseSiteDataRequest>) override {
        return nullptr;
    }
    std::shared_ptr<lumvane::wire::ImportSiteDataFromGoogleResponse> importSiteDataFromGoogle(
        std::shared_ptr<lumvane::wire::ImportSiteDataFromGoogleRequest>) override {
        return nullptr;
    }
    std::shared_ptr<lumvane::wire::GeneratePasswordResponse> generatePassword(
        std::shared_ptr<lumvane::wire::GeneratePasswordRequest>) override {
        return nullptr;
    }
};

}  // namespace

int main(int argc, char** argv) {
    lumvane::Log::setMaxLevel(lumvane::kLogLevelOff);
    uint16_t port = argc > 1 ? static_cast<uint16_t>(std::atoi(argv[1])) : 0;
    int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    auto factory = lumvane::ThriftJSONProtocolFactory::sharedFactory();
    auto host =
        std::make_shared<lumvane::wire::HostStorageServiceProcessor>(std::make_shared<FakeHost>());
    auto server =
        lumvane::ThriftHTTPServer::initAsConcurrentWithPort(port, std::nullopt, factory, {host});
    if (!server->isListening()) {
        std::cerr << "cannot listen\n";
        return 1;
    }
    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    auto ping = std::make_shared<lumvane::wire::PingTestRequest>();
    ping->setInfo(lumvane::MessageInfoFactory::sharedHelper().nextRequest());
    ping->setAppIdentifier("com.example.extension");
    ping->setAppVersion("1.0");
    lumvane::wire::HostStorageServiceClient(std::make_shared<lumvane::ThriftJSONProtocol>(buffer))
        .send_sendPing(ping);
    std::cout << server->port() << "\n" << buffer->getBufferAsString() << std::endl;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}
