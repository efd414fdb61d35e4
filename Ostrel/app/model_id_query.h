// The shared model reads the stored camera IDs before the engine link is up, so its model-ID
// query waits. Once the link runs, the query goes to the engine through the link's request
// builder, which splits it into datagrams the engine can read.
#pragma once

namespace ostrel::link {
class ShareData;
}

namespace ostrel::app {

// Installs the engine link as the model's query sender; a query that was waiting goes out now.
void connectModelIdQuery(link::ShareData &model);

}  // namespace ostrel::app
