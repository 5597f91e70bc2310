// The personalisation sub-tabs, shown in the "Personalisation" content tab.
export function PersonalisationPane() {
  return <div className="main-personalisation-tabs" />;
}
