// The pet window's page. For now it only shows that the shell runs it.
import { invoke } from '../shared/bridge';

const root = document.getElementById('pet-root');
if (root) {
  root.dataset.ready = 'true';
}
void invoke('get_app_about').catch((error: unknown) => {
  console.debug('About skipped:', error);
});
