/*
 * Lists, reads, creates and deletes the tracker's tickets. The service derives from the tracker's
 * base class, so it calls send, query and the record readers directly. Each request moves its
 * callback into a lambda that calls a static handler, and the handler turns the reply into
 * tickets, or for a deletion passes on just the error.
 */
#include "duvoz/duvoz/web/assembla/KxAssemblaTicketsWebService.h"

#include "duvoz/duvoz/model/assembla/KxAssemblaConfig.h"

namespace kx::web {

namespace {

// Number 42 gives "/tickets/42.json", used both to read and to delete. It is only the part after
// the space's URL, which the caller or getJsonPath puts in front.
std::string ticketPath(int number)
{
    return "/tickets/" + std::to_string(number) + ".json";
}

} // namespace

void AssemblaTicketsWebService::tickets(const Params& params, TicketsCallback callback,
                                        WebClient::IsCancelled isCancelled)
{
    send(m_webClient, WebClient::Get, ticketsUrl(params), Json(),
         [callback = std::move(callback)](const KivoWebError& error, const Json& data) {
             handleTicketsResponse(error, data, callback);
         },
         std::move(isCancelled));
}

void AssemblaTicketsWebService::ticketByNumber(int number, TicketCallback callback)
{
    getJsonPath(ticketPath(number), [callback = std::move(callback)](const KivoWebError& error, const Json& data) {
        handleTicketResponse(error, data, callback);
    });
}

void AssemblaTicketsWebService::ticketById(int id, TicketCallback callback)
{
    // The extra "/id/" segment keeps the two keys apart: id 42 asks for "/tickets/id/42.json",
    // which need not be the ticket with number 42.
    getJsonPath("/tickets/id/" + std::to_string(id) + ".json",
                [callback = std::move(callback)](const KivoWebError& error, const Json& data) {
                    handleTicketResponse(error, data, callback);
                });
}

void AssemblaTicketsWebService::create(const AssemblaTicket& ticket, TicketCallback callback,
                                       WebClient::IsCancelled isCancelled)
{
    // The ticket is turned into JSON before sending, so the caller may change or drop it once
    // create returns.
    const Json body = {{"ticket", ticket.toJson()}};
    send(m_webClient, WebClient::Post, AssemblaConfig::baseUrlWithNamespace() + "/tickets.json", body,
         [callback = std::move(callback)](const KivoWebError& error, const Json& data) {
             handleTicketResponse(error, data, callback);
         },
         std::move(isCancelled));
}

void AssemblaTicketsWebService::delete_(int number, DeleteCallback callback)
{
    // The empty is-cancelled function means the caller has no way to drop this reply.
    send(m_webClient, WebClient::Delete, AssemblaConfig::baseUrlWithNamespace() + ticketPath(number), Json(),
         [callback = std::move(callback)](const KivoWebError& error, const Json&) {
             handleDeleteResponse(error, callback);
         },
         WebClient::IsCancelled());
}

void AssemblaTicketsWebService::delete_(const AssemblaTicket& ticket, DeleteCallback callback)
{
    delete_(ticket.number, std::move(callback));
}

std::string AssemblaTicketsWebService::ticketsUrl(const Params& params)
{
    // Report 1 and page 2 alone give "/tickets.json?report=1&page=2"; the absent parameters leave
    // no empty "name=" behind.
    return AssemblaConfig::baseUrlWithNamespace() + "/tickets.json" +
           query({{"report", params.report},
                  {"page", params.page},
                  {"per_page", params.perPage},
                  {"sort_order", params.sortOrder}});
}

void AssemblaTicketsWebService::handleTicketsResponse(const KivoWebError& error, const Json& data,
                                                      const TicketsCallback& callback)
{
    if (callback)
        callback(error, readList<AssemblaTicket>(error, data));
}

void AssemblaTicketsWebService::handleTicketResponse(const KivoWebError& error, const Json& data,
                                                     const TicketCallback& callback)
{
    // On a failure the callback gets a default ticket, so it must look at the error before using
    // the ticket.
    if (callback)
        callback(error, readOne<AssemblaTicket>(error, data));
}

void AssemblaTicketsWebService::handleDeleteResponse(const KivoWebError& error, const DeleteCallback& callback)
{
    if (callback)
        callback(error);
}

} // namespace kx::web
