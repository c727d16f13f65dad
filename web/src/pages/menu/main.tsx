import { bundledFaceSettled, renderPage } from '../../shared/runtime';
import { MenuApp } from './MenuPage';
import { createMenuStore } from './store';

// The settings page sets its text in many sizes and weights: laid out before
// the bundled face is in, each of them is first matched against the fallback
// families, which put its first frame 100 to 200 ms later in a fresh web
// process. The pages with less text paint sooner without the wait.
const store = createMenuStore();
void bundledFaceSettled().then(() => renderPage('menu', <MenuApp store={store} />));
