// The content tabs ("Whats news?" and "Personalisation") in their box.
export function ContentTabs() {
  return <div className="main-content" />;
}
