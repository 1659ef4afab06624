#pragma once
// The course of an integrity run, painted: the rate received over time (blue, with a MIDI
// cable's rate dashed for scale) and the faults found so far (red, on their own scale).
#include <QWidget>
#include <vector>

#include "app/IntegrityChecker.h"

namespace sonvedra {

class TIntegrityPlotView : public QWidget {
    Q_OBJECT
public:
    explicit TIntegrityPlotView(QWidget* parent = nullptr);

    void SetSamples(std::vector<TIntegritySample> samples);
    const std::vector<TIntegritySample>& Samples() const { return FSamples; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<TIntegritySample> FSamples;
};

} // namespace sonvedra
