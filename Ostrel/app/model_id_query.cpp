/*
 * Installs a model sender that passes the packed camera-ID records to the link's model-ID query
 * request. A negative result is only logged, and only when error logging is on.
 */
#include "app/model_id_query.h"

#include <QByteArray>

#include "link/requests.h"
#include "link/share_data.h"
#include "base/log.h"

namespace ostrel::app {

void connectModelIdQuery(link::ShareData &model) {
  model.setModelIdQuerySender([](const QByteArray &records) {
    const int sent = link::SendQueryingModelIDForCamIDsWithTLVData(
        reinterpret_cast<const uint8_t *>(records.constData()), static_cast<int>(records.size()));
    if (sent < 0 && LogOn(LOG_ERR))
      print_log("\n model-ID query of %d cameras not sent\n", static_cast<int>(records.size() / 12));
  });
}

}  // namespace ostrel::app
