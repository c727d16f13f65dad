import { renderPage } from '../../shared/runtime';
import { MenuApp } from './MenuPage';
import { createMenuStore } from './store';

renderPage('menu', <MenuApp store={createMenuStore()} />);
