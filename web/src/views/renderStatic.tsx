// The static export's documents, rendered at build time. The home page is
// its first paint (browser mode, empty conversation, no provider), which the
// page's script then hydrates.
import { StrictMode } from "react";
import { renderToString } from "react-dom/server";
import { HomePage } from "./HomePage";
import { NotFoundPage } from "./NotFoundPage";

export function renderHomePage(): string {
  return renderToString(
    <StrictMode>
      <HomePage />
    </StrictMode>,
  );
}

export function renderNotFoundPage(): string {
  return renderToString(<NotFoundPage />);
}
