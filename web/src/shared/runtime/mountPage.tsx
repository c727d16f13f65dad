// Page start-up: find the root element, then render the page in strict mode
// inside the appearance provider. The shared stylesheet comes with it.

import './styles.css';
import { StrictMode, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { AppearanceProvider } from './AppearanceProvider';

// `name` is the page's own name ("help", "about", ...), used in the error
// raised when the page has no root element. The page brings its own
// appearance provider.
export function renderPage(name: string, page: ReactNode): Root {
  const element = document.getElementById('root');
  if (!element) throw new Error(`Mirevan ${name} root element missing`);
  const root = createRoot(element);
  root.render(<StrictMode>{page}</StrictMode>);
  return root;
}

export function mountPage(name: string, page: ReactNode, appearance?: string): Root {
  return renderPage(name, <AppearanceProvider appearance={appearance}>{page}</AppearanceProvider>);
}
