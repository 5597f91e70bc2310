import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { Frame } from './frame/Frame';
import './frame/frame.css';

const root = document.getElementById('root');
if (!root) {
  throw new Error('the start page has no element with the id "root"');
}

createRoot(root).render(
  <StrictMode>
    <Frame />
  </StrictMode>,
);
