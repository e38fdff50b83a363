#pragma once

#include <QMainWindow>

namespace pelorin {

// Placeholder main window until the library window lands.
class PelorinApp final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PelorinApp)

public:
    explicit PelorinApp(QWidget *parent = nullptr);
    ~PelorinApp() override;
};

} // namespace pelorin
