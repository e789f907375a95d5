#pragma once

namespace kr572 {

// Makes the panel's own controls known to screen readers as what they are: the window as a frame, the time-code
// options as radio buttons, the port list by its label rather than by the port it shows. Once per program;
// before the first control is made.
void installPanelAccessibility();

} // namespace kr572
