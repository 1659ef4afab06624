#pragma once
#include <QMainWindow>

namespace sonvedra {
class TfmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfmMain(QWidget* parent = nullptr);
};
} // namespace sonvedra
