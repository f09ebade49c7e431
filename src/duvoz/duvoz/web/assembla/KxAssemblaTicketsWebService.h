#pragma once

#include "duvoz/duvoz/model/assembla/KxAssemblaTicket.h"
#include "duvoz/duvoz/web/assembla/KxAssemblaBaseWebService.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kx::web {

// The tickets of the tracker's space: a list page, one ticket by number or
// by id, creation and deletion. A pending request owns its callback and uses
// nothing of the service, which may go before the reply. Every callback is
// called once, unless the request's is-cancelled test drops the reply.
class AssemblaTicketsWebService : public AssemblaBaseWebService
{
public:
    // The list's query; absent parameters are left out.
    struct Params
    {
        std::optional<int> report;
        std::optional<int> page;
        std::optional<int> perPage;
        std::optional<int> sortOrder;
    };

    using TicketsCallback =
        std::function<void(const KivoWebError& error, const std::vector<AssemblaTicket>& tickets)>;
    using TicketCallback = std::function<void(const KivoWebError& error, const AssemblaTicket& ticket)>;
    using DeleteCallback = std::function<void(const KivoWebError& error)>;

    explicit AssemblaTicketsWebService(WebClient* webClient = nullptr) : AssemblaBaseWebService(webClient) {}

    void tickets(const Params& params, TicketsCallback callback,
                 WebClient::IsCancelled isCancelled = WebClient::IsCancelled());
    void ticketByNumber(int number, TicketCallback callback);
    void ticketById(int id, TicketCallback callback);
    // Posts {"ticket": ticket.toJson()}; the callback gets the created ticket.
    void create(const AssemblaTicket& ticket, TicketCallback callback,
                WebClient::IsCancelled isCancelled = WebClient::IsCancelled());
    void delete_(int number, DeleteCallback callback);
    // By the ticket's number, not its id.
    void delete_(const AssemblaTicket& ticket, DeleteCallback callback);

    // The space's "/tickets.json" with the parameters present, in the order
    // report, page, per_page, sort_order.
    static std::string ticketsUrl(const Params& params);

    static void handleTicketsResponse(const KivoWebError& error, const Json& data, const TicketsCallback& callback);
    static void handleTicketResponse(const KivoWebError& error, const Json& data, const TicketCallback& callback);
    // The reply body is ignored.
    static void handleDeleteResponse(const KivoWebError& error, const DeleteCallback& callback);
};

} // namespace kx::web
